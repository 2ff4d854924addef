#pragma once
#include "server/ServerState.h"
#include "session/GameSession.h"

namespace session {

// Most messages taken from one player in one pass. A game client sends a few
// messages per 100 ms pass; this bound is far above that and only stops a
// peer that floods the server from holding every other player and session.
// What is left waits in the socket, in order, for the next pass.
inline constexpr int kMaxMessagesPerPlayerPerPass = 256;

// One relay pass over a session: every waiting message of each active player
// is judged and passed on to the others; failed and silent players are
// dropped. 1 while two or more players are still active, else 0.
int PumpSession(server::ServerState& state, GameSession& game);

// Removes player p: its port listens again, and every other active player
// hears "KIL" and a new "RND".
void DropPlayer(server::ServerState& state, GameSession& game, int p);

}  // namespace session
