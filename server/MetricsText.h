#pragma once
#include <string>

#include "server/ServerState.h"

namespace server {

// The server's metrics in the Prometheus text format 0.0.4, as they stand now.
std::string ComposeMetricsText(const ServerState& state);

}  // namespace server
