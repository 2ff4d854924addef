#pragma once
#include <cstdint>

#include "server/ServerState.h"

namespace server {

// A metrics listener or scraper was found ready between passes. A scrape is
// answered as soon as its request is whole, from the server as it stands then.
void ServeMetricsReady(ServerState& state, std::uint32_t token);

}  // namespace server
