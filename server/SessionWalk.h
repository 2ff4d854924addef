#pragma once
#include "server/ServerState.h"

namespace server {

// The pass's step for the sessions: one relay pass for every session, oldest
// first; a session left with fewer than two players is ended on the spot and
// the walk goes on after it. The sessions ended between passes count among
// those it served, as it would have served them.
void WalkSessions(ServerState& state);

// Ends a session that a failure or the operator left with fewer than two
// players between two passes (a relay on arrival, a failed flush, a kick).
void EndSessionBetweenPasses(ServerState& state, session::GameSession& game);

}  // namespace server
