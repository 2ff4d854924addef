#pragma once

namespace server {

struct ServerState;

// What other threads asked since the last look (ControlRequests: a reload, a
// stop that may drain), done now on the loop's thread. The loop calls it when
// their event wakes its wait, and once before it first waits.
void ServeControlRequests(ServerState& state);

}  // namespace server
