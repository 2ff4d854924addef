#pragma once
#include <cstdint>

#include "server/ServerState.h"

namespace server {

// The monitor or the reset port was found ready between passes: a client or
// a command waits for the pass to serve it; chat copies and status lines that
// waited for room in the monitor's socket go out now.
void ServeOperatorPortReady(ServerState& state, std::uint32_t token, unsigned events);

// A write to the monitor or the reset port failed at the end of a turn: the
// port lets its client go and listens again, as after any failed send.
void ServeFailedOperatorWrite(ServerState& state, std::uint32_t token);

}  // namespace server
