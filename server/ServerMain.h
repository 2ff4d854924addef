#pragma once
#include "server/ServerState.h"

namespace server {

// The server itself: starts up, then runs passes of the main loop until the
// stop event is set. A start-up failure ends the process.
void ServerMain(int argc, char** argv);

// Start-up after the settings are read: creates the client slots, opens every
// port and starts the gathering clock.
void OpenPorts(ServerState& state);

// One pass of the main loop, after its wait.
void RunPass(ServerState& state);

}  // namespace server
