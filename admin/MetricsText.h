#pragma once
#include <cstdint>
#include <string>

#include "server/ServerControl.h"

namespace admin {

// What the plane counts itself.
struct PlaneCounters {
  std::uint64_t unauthorized = 0;  // requests answered 401: no token, or not the server's
};

// The server's metrics in the Prometheus text format 0.0.4, from its counters as they stand now.
std::string ComposeMetricsText(const server::ServerCounters& counters, const PlaneCounters& plane = {});

}  // namespace admin
