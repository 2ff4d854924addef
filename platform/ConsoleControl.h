#pragma once
#include <cstdint>

namespace platform {

inline constexpr std::uint32_t kCtrlCEvent = 0;
inline constexpr std::uint32_t kCtrlBreakEvent = 1;
inline constexpr std::uint32_t kCtrlCloseEvent = 2;
inline constexpr std::uint32_t kCtrlLogoffEvent = 5;
inline constexpr std::uint32_t kCtrlShutdownEvent = 6;
// Not the console's own: a supervisor's stop (SIGTERM) and its reload
// (SIGHUP), reported only to a handler added for a supervised run. Windows
// has neither.
inline constexpr std::uint32_t kCtrlTerminateEvent = 0x100;
inline constexpr std::uint32_t kCtrlReloadEvent = 0x101;

// Nonzero: handled, the process goes on. Zero: the event ends the process the
// default way.
using ConsoleCtrlHandlerFn = int (*)(std::uint32_t ctrlType);

// Adds a handler for console control events. It is called on a thread of its
// own, never inside an asynchronous signal handler, so it may print.
// On Linux: SIGINT and SIGTERM are Ctrl+C, SIGQUIT Ctrl+Break and SIGHUP a
// closed console; in a supervised run SIGTERM is kCtrlTerminateEvent and
// SIGHUP kCtrlReloadEvent. Call it before any other thread is started.
bool SetConsoleCtrlHandler(ConsoleCtrlHandlerFn handler, bool supervised = false);

}  // namespace platform
