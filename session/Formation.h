#pragma once
#include "session/SessionHost.h"

namespace session {

// Turns the lobby clients (at most kMaxPlayers, in slot order) into a new
// session at the tail of the list and tells each its seed, its player number
// and the number of players. Returns how many clients it took from the lobby.
int FormSession(SessionHost& host);

}  // namespace session
