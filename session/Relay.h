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
// hears "KIL" and a new "RND". The cause is counted for the metrics. Players
// whose connection failed while they were told are removed right after.
void DropPlayer(SessionHost& host, GameSession& game, int p, RemovalCause cause);

// Sends a message to player p, whole or not at all. True when the message
// went out or waits to. A player that cannot take it (its output queue would
// pass its limit, or its connection failed) is only marked by its failed
// connection: the loop that sends stays over the same players for everybody,
// and calls RemoveFailedPlayers when it is done.
bool SendToPlayer(SessionHost& host, GameSession& game, int p, const char* text);

// Removes, in player order, every active player whose connection failed while
// it was sent to (cause Slow when its queue overflowed, else Failed), once
// the loop that found them has ended: every remaining player hears the same
// messages in the same order. One whose connection fails at the news of a
// removal is removed in turn. 1 while two or more players remain, else 0.
int RemoveFailedPlayers(SessionHost& host, GameSession& game);

}  // namespace session
