#include "session/Formation.h"

#include <cstdio>

#include "session/Relay.h"

namespace session {

int FormSession(SessionHost& host) {
  GameSession& formed = host.sessionList.Append(std::make_unique<GameSession>());
  ++host.counters.sessionsFormed;
  formed.number = host.counters.sessionsFormed;

  platform::Tick now = platform::timeGetTime();
  // 0 is the stamp of a lobby client, so a session never carries it.
  formed.createdTick = now != 0 ? now : 1;
  formed.turnOwner = -1;

  // The lobby clients this session takes: the first kMaxPlayers in slot order.
  // Any others stay in the lobby for the next session.
  int members[kMaxPlayers];
  int memberCount = 0;
  for (int i = 0; i < host.SlotCount() && memberCount < kMaxPlayers; ++i) {
    if (host.InLobby(i)) members[memberCount++] = i;
  }
  formed.playerCount = memberCount;
  formed.activeCount = memberCount;

  char seedText[16];
  char playersText[16];
  std::snprintf(seedText, sizeof seedText, "RND%d", static_cast<std::int32_t>(formed.createdTick));
  std::snprintf(playersText, sizeof playersText, "NUP%d", memberCount);
  for (int k = 0; k < memberCount; ++k) {
    PlayerSlot& slot = formed.slots[k];
    slot = PlayerSlot{};
    slot.clientIndex = members[k];
    slot.active = 1;
    net::ClientConnection& client = host.Slot(members[k]);
    char playerText[16];
    std::snprintf(playerText, sizeof playerText, "PLR%d", k);
    client.SendMessage(seedText);
    client.SendMessage(playerText);
    client.SendMessage(playersText);
    host.seats[static_cast<std::size_t>(members[k])] = Seat{&formed, k};
  }
  host.SessionFormed(formed);
  // Every member has heard the start before anybody hears of a removal.
  RemoveFailedPlayers(host, formed);
  return memberCount;
}

}  // namespace session
