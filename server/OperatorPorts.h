#pragma once
#include "server/ServerState.h"

namespace server {

// The monitor: one status line per pass, and the "PG" command that sets the
// group size.
void ServeMonitor(ServerState& state);
// A connection to the reset port ends every session and disconnects every client.
void ServeResetPort(ServerState& state);

}  // namespace server
