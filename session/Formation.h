#pragma once
#include "server/ServerState.h"
#include "session/GameSession.h"

namespace session {

// Turns the lobby clients (at most kMaxPlayers, in slot order) into a new
// session at the tail of the list and tells each its seed, its player number
// and the number of players.
void FormSession(server::ServerState& state);

// Disconnects, without a word, the members still in an ended session. The
// session is already unlinked; the caller frees it.
void DestroySession(server::ServerState& state, GameSession& ended);

// Ends and frees every session, oldest first.
void DestroyAllSessions(server::ServerState& state);

}  // namespace session
