#include "server/LogEvent.h"

namespace server {
namespace {

// In the order of the enum.
constexpr const char* kNames[] = {
    "start",
    "stop",
    "start_failed",
    "settings",
    "io_backend",
    "admin_token",
    "admin_token_missing",
    "port_retry",
    "port_back",
    "refused",
    "refused_more",
    "admin_refused",
    "admin_refused_more",
    "chat",
    "price",
    "kick",
    "ban",
    "unban",
    "monitor_pg",
    "reset",
    "reload",
    "reload_refused",
    "reload_warning",
    "reload_needs_restart",
    "drain",
    "drain_unchanged",
    "draining",
    "drained",
    "drain_over",
    "hand_over_asked",
    "hand_over",
    "hand_over_done",
    "hand_over_failed",
    "log_dropped",
};
static_assert(sizeof kNames / sizeof kNames[0] == kLogEventCount, "every event has a name");

}  // namespace

const char* LogEventName(LogEvent event) {
  auto index = static_cast<int>(event);
  return index < kLogEventCount ? kNames[index] : "unknown";
}

}  // namespace server
