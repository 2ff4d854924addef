#pragma once
#include <cstdint>

namespace server {

// What a log record reports, as the short name in its `event` key: a
// collector selects on it, so a name never changes once it has shipped.
// docs/log-events.md says what each one means.
enum class LogEvent : std::uint8_t {
  Start,
  Stop,
  StartFailed,
  Settings,
  IoBackend,
  AdminToken,
  AdminTokenMissing,
  PortRetry,
  PortBack,
  Refused,
  RefusedMore,
  AdminRefused,
  AdminRefusedMore,
  Chat,
  Price,
  Kick,
  Ban,
  Unban,
  MonitorPg,
  Reset,
  Reload,
  ReloadRefused,
  ReloadWarning,
  ReloadNeedsRestart,
  Drain,
  DrainUnchanged,
  Draining,
  Drained,
  DrainOver,
  HandOverAsked,
  HandOver,
  HandOverDone,
  HandOverFailed,
  LogDropped,
};

// One past the last event, for a walk over all of them.
constexpr int kLogEventCount = static_cast<int>(LogEvent::LogDropped) + 1;

const char* LogEventName(LogEvent event);

}  // namespace server
