#include "session/SessionEnd.h"

namespace session {

void DestroySession(SessionHost& host, std::unique_ptr<GameSession> ended) {
  for (int j = 0; j < ended->playerCount; ++j) {
    int index = ended->slots[j].clientIndex;
    if (index < 0 || index >= host.SlotCount()) continue;
    Seat& seat = host.seats[static_cast<std::size_t>(index)];
    // The port may serve somebody else by now: only the session's own member is touched.
    if (seat.session != ended.get()) continue;
    seat = Seat{};
    host.Slot(index).ResetConnection();
  }
}

void EndSession(SessionHost& host, GameSession& linked) {
  DestroySession(host, host.sessionList.Remove(&linked));
}

void DestroyAllSessions(SessionHost& host) {
  while (!host.sessionList.IsEmpty()) EndSession(host, *host.sessionList.Head());
}

}  // namespace session
