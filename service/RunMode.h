#pragma once
#include <cstdint>

namespace service {

// 1 once the server runs as a console program; never cleared.
extern int consoleMode;

// Check: server.cfg and the ports, then exit (-check). Version: print it (-version).
// Foreground: served from the console for a supervisor or a container, one
// log record a line (-foreground).
enum class RunMode { Install, Remove, Console, Check, Version, Foreground, Dispatcher };

// The run mode named by the first argument, or by the system version when
// there is no option.
RunMode ChooseRunMode(int argc, char** argv, std::uint32_t systemVersion);

// The process's entry: installs, removes, runs the console server, checks,
// or hands the process to the service manager. Returns the exit status.
int RunEntryPoint(int argc, char** argv);

void RunConsole(int argc, char** argv);
// The foreground mode; its exit status (2: an unknown option after it).
int RunForeground(int argc, char** argv);
// The server, in the current run mode.
void RunServer(int argc, char** argv);
int ConsoleCtrlHandler(std::uint32_t ctrlType);
// The foreground mode's: SIGHUP reloads, SIGTERM stops or drains (as the
// service's stop), Ctrl+C and Ctrl+Break stop at once.
int ForegroundCtrlHandler(std::uint32_t ctrlType);

// A stop asked from outside (SIGTERM, the service manager): drains first when
// DRAIN_SECONDS says so, else stops at once. `by` is static, for the log.
void RequestStop(const char* by);

// Asks the main loop to end; does nothing while no stop event exists.
void SignalStop();

}  // namespace service
