#include "session/Formation.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace session {

void FormSession(server::ServerState& state) {
  auto* formed = new (std::nothrow) GameSession();
  if (formed == nullptr) std::exit(1);
  state.sessionList.Append(formed);

  platform::Tick now = platform::timeGetTime();
  // 0 is the stamp of a lobby client, so a session never carries it.
  formed->createdTick = now != 0 ? now : 1;
  formed->turnOwner = -1;

  // The lobby clients this session takes: the first kMaxPlayers in slot order.
  // Any others stay in the lobby for the next session.
  int members[kMaxPlayers];
  int memberCount = 0;
  for (int i = 0; i < state.SlotCount() && memberCount < kMaxPlayers; ++i) {
    const net::ClientConnection& client = state.Slot(i);
    if (client.IsConnected() && client.sessionStamp == 0) members[memberCount++] = i;
  }
  formed->playerCount = memberCount;

  char seedText[16];
  char playersText[16];
  std::snprintf(seedText, sizeof seedText, "RND%d", static_cast<std::int32_t>(formed->createdTick));
  std::snprintf(playersText, sizeof playersText, "NUP%d", memberCount);
  for (int k = 0; k < memberCount; ++k) {
    PlayerSlot& slot = formed->slots[k];
    slot = PlayerSlot{};
    slot.clientIndex = members[k];
    slot.active = 1;
    net::ClientConnection& client = state.Slot(members[k]);
    char playerText[16];
    std::snprintf(playerText, sizeof playerText, "PLR%d", k);
    client.SendMessage(seedText);
    client.SendMessage(playerText);
    client.SendMessage(playersText);
    client.sessionStamp = formed->createdTick;
  }
  state.gatheringCount -= memberCount;
  if (state.gatheringCount < 0) state.gatheringCount = 0;
}

void DestroySession(server::ServerState& state, GameSession& ended) {
  for (int j = 0; j < ended.playerCount; ++j) {
    int index = ended.slots[j].clientIndex;
    if (index < 0 || index >= state.SlotCount()) continue;
    net::ClientConnection& client = state.Slot(index);
    // The port may serve somebody else by now: only the session's own member is touched.
    if (client.IsConnected() && client.sessionStamp == ended.createdTick) client.ResetConnection();
  }
}

void DestroyAllSessions(server::ServerState& state) {
  SessionList& list = state.sessionList;
  if (list.IsEmpty()) return;
  list.MoveFirst();
  while (!list.IsEmpty()) {
    GameSession* ended = list.RemoveCurrent();
    DestroySession(state, *ended);
    delete ended;
  }
}

}  // namespace session
