#pragma once
#include <string>

#include "server/ServerControl.h"

namespace admin {

// The server's metrics in the Prometheus text format 0.0.4, from its counters as they stand now.
std::string ComposeMetricsText(const server::ServerCounters& counters);

}  // namespace admin
