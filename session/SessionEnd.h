#pragma once
#include <memory>

#include "session/SessionHost.h"

namespace session {

// Disconnects, without a word, the members still in a session that has been
// unlinked from the list, and frees it.
void DestroySession(SessionHost& host, std::unique_ptr<GameSession> ended);

// Unlinks a session from the list wherever it stands, then destroys it.
void EndSession(SessionHost& host, GameSession& linked);

// Ends every session, oldest first.
void DestroyAllSessions(SessionHost& host);

}  // namespace session
