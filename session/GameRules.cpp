#include "session/GameRules.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "net/Decimal.h"
#include "session/ConsoleText.h"
#include "session/Relay.h"
#include "weapons/Loadout.h"

namespace session {
namespace {

// Every text composed here fits 255 characters and its NUL; longer ones are cut.
constexpr int kTextSize = 256;

bool HasCode(const char* message, const char* code) { return std::strncmp(message, code, 3) == 0; }

// The text from the fifth character on: the fourth (a separator) is skipped.
const char* TextAfterCode(const char* message) {
  return std::strlen(message) >= 5 ? message + 4 : "";
}

// "CHA" and the player's number before the text, as the game client shows a notice.
void SendNotice(SessionHost& host, GameSession& game, int player, const char* body) {
  char text[kTextSize];
  int prefix = std::snprintf(text, sizeof text, "CHA%d", player);
  std::size_t room = sizeof text - static_cast<std::size_t>(prefix) - 1;
  std::size_t length = std::min(std::strlen(body), room);
  std::memcpy(text + prefix, body, length);
  text[static_cast<std::size_t>(prefix) + length] = '\0';
  SendToPlayer(host, game, player, text);
}

void SendOutdatedNotices(SessionHost& host, GameSession& game, int p) {
  char notice[kTextSize];
  std::snprintf(notice, sizeof notice, "YOU NEED THE LATEST PELVORIN!  %s",
                host.noticeToggle == 0 ? downloadSiteA : downloadSiteB);
  SendNotice(host, game, p, notice);
  SendNotice(host, game, p, "YOU WILL NOW BE DISCONNECTED!");
  game.slots[p].toBeDropped = 1;
  std::snprintf(notice, sizeof notice, "%s DOES NOT HAVE THE LATEST VERSION", game.slots[p].name);
  for (int i = 0; i < game.playerCount; ++i) {
    if (i == p || !game.slots[i].active) continue;
    SendNotice(host, game, i, notice);
    SendNotice(host, game, i, "THEY WILL BE DISCONNECTED....");
  }
  RemoveFailedPlayers(host, game);
}

void CopyChat(SessionHost& host, const GameSession& game, int p, const char* message) {
  char line[kTextSize];
  std::snprintf(line, sizeof line, "%s: %s", game.slots[p].name, TextAfterCode(message));
  if (host.consoleOutput) {
    // The monitor's copy is framed by its NUL; the console's lines are not.
    char shown[kTextSize * 4];
    EscapeControlBytes(line, shown, sizeof shown);
    host.PrintLine(shown);
  }
  net::ClientConnection& monitor = host.monitorConnection;
  if (monitor.IsConnected() && monitor.SendMessage(line) == -1) monitor.ResetConnection();
  host.ChatCopied(game, p, TextAfterCode(message));
}

}  // namespace

int HandleGameMessage(SessionHost& host, GameSession& game, int p, const char* message) {
  host.noticeToggle = 1 - host.noticeToggle;
  PlayerSlot& sender = game.slots[p];
  if (HasCode(message, "DEF")) {
    game.turnOwner = -1;
    if (sender.toBeDropped) DropPlayer(host, game, p, RemovalCause::Outdated);
    return 1;
  }
  if (HasCode(message, "FIR") || HasCode(message, "BLA") || HasCode(message, "SKI")) {
    if (game.turnOwner == p) return 0;
    game.turnOwner = p;
    return 1;
  }
  if (HasCode(message, "WPD")) {
    std::int64_t cost = weapons::ParseLoadout(message);
    if (host.consoleOutput) {
      char line[32];
      std::snprintf(line, sizeof line, "COST: %" PRId64 " ", cost);
      host.PrintLine(line);
    }
    host.LoadoutPriced(game, p, cost);
    return 1;
  }
  if (HasCode(message, "VER")) {
    sender.version = net::ParseDecimal(message + 3);
    return 0;
  }
  if (HasCode(message, "PNA")) {
    std::snprintf(sender.name, sizeof sender.name, "%s", TextAfterCode(message));
    if (sender.version < kMinimumClientVersion) SendOutdatedNotices(host, game, p);
    return 1;
  }
  if (HasCode(message, "CHA")) {
    if (host.copyChat) CopyChat(host, game, p, message);
    return 1;
  }
  return 1;
}

}  // namespace session
