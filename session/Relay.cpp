#include "session/Relay.h"

#include <cstdio>
#include <cstring>

#include "session/GameRules.h"

namespace session {
namespace {

net::ClientConnection& ConnectionOf(SessionHost& host, const GameSession& game, int p) {
  return host.Slot(game.slots[p].clientIndex);
}

void RelayToOthers(SessionHost& host, GameSession& game, int sender, const char* text) {
  SessionCounters& counters = host.counters;
  ++counters.messagesRelayed;
  ++game.messagesRelayed;
  counters.bytesRelayed += std::strlen(text) + 1;
  for (int j = 0; j < game.playerCount; ++j) {
    if (j == sender || !game.slots[j].active) continue;
    if (SendToPlayer(host, game, j, text)) ++counters.deliveries;
  }
  RemoveFailedPlayers(host, game);
}

// Takes player p's waiting messages, up to the bound of one turn, and stops as
// soon as the player is dropped.
void TakeMessages(SessionHost& host, GameSession& game, int p) {
  net::ClientConnection& client = ConnectionOf(host, game, p);
  for (int taken = 0; taken < kMaxMessagesPerTurn; ++taken) {
    int result = client.ReceiveMessage();
    if (result >= 3) {
      if (HandleGameMessage(host, game, p, client.message) == 1) RelayToOthers(host, game, p, client.message);
      if (!game.slots[p].active) return;
      continue;
    }
    if (result == -1 || !client.IsConnected()) {
      // A queue that overflowed while nobody could remove the player (in the
      // lobby) is found here.
      DropPlayer(host, game, p, client.SendQueueOverflowed() ? RemovalCause::Slow : RemovalCause::Failed);
      return;
    }
    if (result == 0) return;
    if (std::strcmp(client.message, "W") == 0) client.lastActivityTick = platform::timeGetTime();
  }
}

void DropIfIdle(SessionHost& host, GameSession& game, int p) {
  const net::ClientConnection& client = ConnectionOf(host, game, p);
  if (platform::ElapsedMs(platform::timeGetTime(), client.lastActivityTick) > net::kIdleLimitMs) {
    DropPlayer(host, game, p, RemovalCause::Idle);
  }
}

}  // namespace

int PumpSession(SessionHost& host, GameSession& game) {
  for (int p = 0; p < game.playerCount; ++p) {
    if (!game.slots[p].active) continue;
    TakeMessages(host, game, p);
    if (game.slots[p].active) DropIfIdle(host, game, p);
  }
  return game.activeCount >= 2 ? 1 : 0;
}

int RelayArrival(SessionHost& host, GameSession& game, int p) {
  if (game.slots[p].active) TakeMessages(host, game, p);
  return game.activeCount >= 2 ? 1 : 0;
}

bool SendToPlayer(SessionHost& host, GameSession& game, int p, const char* text) {
  return ConnectionOf(host, game, p).SendMessage(text) > 0;
}

namespace {

// The lowest active player whose connection failed while it was sent to, or -1.
int FirstFailedPlayer(SessionHost& host, const GameSession& game) {
  for (int p = 0; p < game.playerCount; ++p) {
    if (game.slots[p].active && ConnectionOf(host, game, p).SendFailed()) return p;
  }
  return -1;
}

// One removal and its news, and nothing after: the caller removes whoever
// the news failed.
void RemovePlayer(SessionHost& host, GameSession& game, int p, RemovalCause cause) {
  host.counters.CountRemoval(cause);
  host.PlayerRemoved(game, p, cause);
  int index = game.slots[p].clientIndex;
  Seat& seat = host.seats[static_cast<std::size_t>(index)];
  if (seat.session == &game) seat = Seat{};
  host.Slot(index).ResetConnection();
  if (game.slots[p].active) {
    game.slots[p].active = 0;
    --game.activeCount;
  }
  char killText[16];
  char seedText[16];
  std::snprintf(killText, sizeof killText, "KIL%d", p);
  auto seed = static_cast<std::uint32_t>(game.createdTick + static_cast<std::uint32_t>(p));
  std::snprintf(seedText, sizeof seedText, "RND%d", static_cast<std::int32_t>(seed));
  for (int j = 0; j < game.playerCount; ++j) {
    if (j == p || !game.slots[j].active) continue;
    if (SendToPlayer(host, game, j, killText)) SendToPlayer(host, game, j, seedText);
  }
}

}  // namespace

void DropPlayer(SessionHost& host, GameSession& game, int p, RemovalCause cause) {
  RemovePlayer(host, game, p, cause);
  RemoveFailedPlayers(host, game);
}

int RemoveFailedPlayers(SessionHost& host, GameSession& game) {
  // Each pass of this loop removes a player: at most twelve.
  for (int p = FirstFailedPlayer(host, game); p >= 0; p = FirstFailedPlayer(host, game)) {
    bool slow = ConnectionOf(host, game, p).SendQueueOverflowed();
    RemovePlayer(host, game, p, slow ? RemovalCause::Slow : RemovalCause::Failed);
  }
  return game.activeCount >= 2 ? 1 : 0;
}

}  // namespace session
