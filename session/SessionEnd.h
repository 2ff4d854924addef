#pragma once
#include "session/SessionHost.h"

namespace session {

// Disconnects, without a word, the members still in an ended session. The
// session is already unlinked; the caller frees it.
void DestroySession(SessionHost& host, GameSession& ended);

// Unlinks a session that has fewer than two players left, disconnects them
// and frees it.
void EndSession(SessionHost& host, GameSession& ended);

// Ends and frees every session, oldest first.
void DestroyAllSessions(SessionHost& host);

}  // namespace session
