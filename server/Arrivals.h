#pragma once
#include <cstdint>

#include "server/ServerState.h"

namespace server {

// Waits up to waitMs for sockets to become ready and hands each to its owner
// as it comes: a session player's messages are relayed at once and a failed
// player is removed at once (PlayerArrivals); the observer's own sockets go
// to the observer (the admin port's requests are answered at once);
// listeners, lobby clients and the operator ports are marked for the next
// pass (PlayerArrivals, OperatorArrivals); waiting output goes out as
// sockets drain. False when the stop request came, or the wait
// failed.
bool RelayWhileWaiting(ServerState& state, std::uint32_t waitMs);

// What the turn of the loop (a pass, or one wait's readiness between passes)
// has gathered goes out: one write per peer, all of them handed to the poller
// at once. A write that failed is its owner's news at once: a player is
// removed now, and what its removal tells the others goes out in turn.
void SendTurnOutput(ServerState& state);

// The pause after a pass: relays as RelayWhileWaiting does for pauseMs, but a
// stop request waits for its end, as it waits for the end of the pass.
void RelayDuringPause(ServerState& state, std::uint32_t pauseMs);

}  // namespace server
