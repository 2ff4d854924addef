#pragma once
#include <cstdint>

#include "platform/Tick.h"

namespace server {

struct ServerState;

// A drain: the free client slots stop listening, the lobby is let go and no
// session forms; the running sessions play on until they end or the grace
// is over, then the server stops. There is no way back but a restart.
struct DrainState {
  bool active = false;
  const char* by = nullptr;     // who asked first
  platform::Tick graceStart = 0;
  bool limited = false;         // false: until the last session ends
  std::uint32_t graceMs = 0;
  std::int64_t sessionsSaid = -1;  // the sessions left, as last told
};

// What a drain looks like to the operator.
struct DrainView {
  bool active = false;
  bool limited = false;
  std::uint32_t secondsLeft = 0;  // when limited
};

// Past the grace, the stop takes a pass and the exit: a service manager that
// is told to wait for a drain waits this much longer.
inline constexpr std::uint32_t kDrainStopMarginMs = 30000;

// Starts a drain, or gives the one under way a new grace counted from now.
// graceSeconds below 0: no limit, until the last session ends.
void StartDrain(ServerState& state, std::int64_t graceSeconds, const char* by);

// A stop request (SIGTERM, the service's stop): drains for DRAIN_SECONDS, or
// stops at once when that is 0. A drain under way keeps the earlier end.
void AskedToStop(ServerState& state, const char* by);

// Once a pass: stops the run once the last session has ended or the grace
// is over, and says how many sessions are left when that changes.
void WatchDrain(ServerState& state);

DrainView Draining(const ServerState& state);

// Ends the loop after this pass; `cause` (static) is what the stop line says.
void StopLoop(ServerState& state, const char* cause);

}  // namespace server
