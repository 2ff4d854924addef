#include "server/SessionWalk.h"

#include "session/Relay.h"
#include "session/SessionEnd.h"

namespace server {

void WalkSessions(ServerState& state) {
  state.sessionCount += state.sessionsEndedBetweenPasses;
  state.sessionsEndedBetweenPasses = 0;
  session::SessionList& list = state.sessionList;
  if (list.IsEmpty()) return;
  list.MoveFirst();
  for (;;) {
    ++state.sessionCount;
    if (session::PumpSession(state, *list.Current()) != 0) {
      if (!list.MoveNext()) return;
      continue;
    }
    bool wasTail = list.Current() == list.Tail();
    session::DestroySession(state, list.RemoveCurrent());
    if (list.IsEmpty()) return;
    if (wasTail) {
      list.MoveFirst();
      return;
    }
  }
}

void EndSessionBetweenPasses(ServerState& state, session::GameSession& game) {
  session::EndSession(state, game);
  ++state.sessionsEndedBetweenPasses;
}

}  // namespace server
