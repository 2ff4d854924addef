#pragma once
#include <cstdint>

#include "server/ServerState.h"

namespace server {

// The metrics and admin port's listener or one of its clients was found ready
// between passes. A scrape or an API request is answered as soon as it is
// whole, from the server as it stands then.
void ServeMetricsReady(ServerState& state, std::uint32_t token);

}  // namespace server
