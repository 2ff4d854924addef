#pragma once
#include <cstdint>

#include "server/ServerState.h"

namespace server {

// Client slot `slot` was found ready between passes. A session player's
// messages are judged and relayed at once, and its failure removes it at
// once; a lobby client's messages are read at once, and its failure waits for
// the next pass, as a newcomer on a listener does. What waits to go out to
// the slot's client goes with the turn's writes as soon as its socket has room.
void ServeSlotReady(ServerState& state, std::uint32_t slot, unsigned events);

// A write to the slot's client failed at the end of a turn. A player is
// removed now, with every other player of its session that failed in that
// flush, in player order; a lobby client is dropped by the next pass, as a
// failed read drops it.
void ServeFailedSlotWrite(ServerState& state, std::uint32_t slot);

// Another turn for the clients whose turn ended at its bound with messages
// still waiting.
void ServeRelayBacklog(ServerState& state);

}  // namespace server
