#include "session/Relay.h"

#include <cstdio>
#include <cstring>

#include "server/Lobby.h"
#include "session/GameRules.h"

namespace session {
namespace {

net::ClientConnection& ConnectionOf(server::ServerState& state, const GameSession& game, int p) {
  return state.Slot(game.slots[p].clientIndex);
}

void RelayToOthers(server::ServerState& state, GameSession& game, int sender, const char* text) {
  for (int j = 0; j < game.playerCount; ++j) {
    if (j != sender && game.slots[j].active) ConnectionOf(state, game, j).SendMessage(text);
  }
}

// Takes player p's waiting messages, up to the per-pass bound, and stops as
// soon as the player is dropped.
void ServicePlayer(server::ServerState& state, GameSession& game, int p) {
  net::ClientConnection& client = ConnectionOf(state, game, p);
  for (int taken = 0; taken < kMaxMessagesPerPlayerPerPass; ++taken) {
    int result = client.ReceiveMessage();
    if (result >= 3) {
      if (HandleGameMessage(state, game, p, client.message) == 1) RelayToOthers(state, game, p, client.message);
      if (!game.slots[p].active) return;
      continue;
    }
    if (result == -1 || !client.IsConnected()) {
      DropPlayer(state, game, p);
      return;
    }
    if (result == 0) break;
    if (std::strcmp(client.message, "W") == 0) client.lastActivityTick = platform::timeGetTime();
  }
  if (platform::ElapsedMs(platform::timeGetTime(), client.lastActivityTick) > server::kIdleLimitMs) {
    DropPlayer(state, game, p);
  }
}

}  // namespace

int PumpSession(server::ServerState& state, GameSession& game) {
  game.activeCount = 0;
  for (int p = 0; p < game.playerCount; ++p) {
    if (!game.slots[p].active) continue;
    ServicePlayer(state, game, p);
    if (game.slots[p].active) ++game.activeCount;
  }
  return game.activeCount >= 2 ? 1 : 0;
}

void DropPlayer(server::ServerState& state, GameSession& game, int p) {
  ConnectionOf(state, game, p).ResetConnection();
  game.slots[p].active = 0;
  char killText[16];
  char seedText[16];
  std::snprintf(killText, sizeof killText, "KIL%d", p);
  auto seed = static_cast<std::uint32_t>(game.createdTick + static_cast<std::uint32_t>(p));
  std::snprintf(seedText, sizeof seedText, "RND%d", static_cast<std::int32_t>(seed));
  for (int j = 0; j < game.playerCount; ++j) {
    if (j == p || !game.slots[j].active) continue;
    net::ClientConnection& other = ConnectionOf(state, game, j);
    other.SendMessage(killText);
    other.SendMessage(seedText);
  }
}

}  // namespace session
