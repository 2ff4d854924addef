#pragma once
#include "session/SessionHost.h"

namespace session {

// Most messages taken from one player in one turn: its turn in a pass's
// session walk, or one readiness of its socket between passes. A game client
// sends a few messages per 100 ms; this bound is far above that and only
// stops a peer that floods the server from holding every other player.
// What is left waits, in order, for the player's next turn.
inline constexpr int kMaxMessagesPerTurn = 256;

// One relay pass over a session: every waiting message of each active player
// is judged and passed on to the others; failed and silent players are
// dropped. 1 while two or more players are still active, else 0.
int PumpSession(SessionHost& host, GameSession& game);

// Player p's socket was found readable between passes: its messages are
// judged and relayed now, as the pass would, and a failure drops it now.
// 1 while two or more players are still active, else 0.
int RelayArrival(SessionHost& host, GameSession& game, int p);

// Removes player p: its port listens again, and every other active player
// hears "KIL" and a new "RND". The cause is counted for the metrics.
void DropPlayer(SessionHost& host, GameSession& game, int p, RemovalCause cause);

// Sends a message to player p, whole or not at all. A player that reads too
// slowly for its output queue is removed on the spot (cause Slow), so that
// nobody stays in a game it silently no longer follows. True when the
// message went out or waits in the queue.
bool SendToPlayer(SessionHost& host, GameSession& game, int p, const char* text);

}  // namespace session
