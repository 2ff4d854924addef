#pragma once
#include <cstdint>
#include <string>

#include "server/ServerState.h"

namespace server {

// Counted now rather than taken from the last pass: a scrape or a status
// request may come between passes.
struct SlotCounts {
  std::uint64_t connected = 0;
  std::uint64_t inLobby = 0;
};
SlotCounts CountSlots(const ServerState& state);
std::uint64_t CountSessions(const ServerState& state);

// The server's metrics in the Prometheus text format 0.0.4, as they stand now.
std::string ComposeMetricsText(const ServerState& state);

}  // namespace server
