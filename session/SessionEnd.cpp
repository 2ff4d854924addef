#include "session/SessionEnd.h"

namespace session {

void DestroySession(SessionHost& host, GameSession& ended) {
  for (int j = 0; j < ended.playerCount; ++j) {
    int index = ended.slots[j].clientIndex;
    if (index < 0 || index >= host.SlotCount()) continue;
    Seat& seat = host.seats[static_cast<std::size_t>(index)];
    if (seat.session == &ended) seat = Seat{};
    net::ClientConnection& client = host.Slot(index);
    // The port may serve somebody else by now: only the session's own member is touched.
    if (client.IsConnected() && client.sessionStamp == ended.createdTick) client.ResetConnection();
  }
}

void EndSession(SessionHost& host, GameSession& ended) {
  std::unique_ptr<GameSession> removed = host.sessionList.Remove(&ended);
  DestroySession(host, *removed);
}

void DestroyAllSessions(SessionHost& host) {
  while (!host.sessionList.IsEmpty()) EndSession(host, *host.sessionList.Head());
}

}  // namespace session
