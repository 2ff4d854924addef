#pragma once
#include <cstdint>

namespace service {

// 1 once the server runs as a console program; never cleared.
extern int consoleMode;

// Check: server.cfg and the ports, then exit (-check). Version: print it (-version).
enum class RunMode { Install, Remove, Console, Check, Version, Dispatcher };

// The run mode named by the first argument, or by the system version when
// there is no option.
RunMode ChooseRunMode(int argc, char** argv, std::uint32_t systemVersion);

// The process's entry: installs, removes, runs the console server, checks,
// or hands the process to the service manager. Returns the exit status.
int RunEntryPoint(int argc, char** argv);

void RunConsole(int argc, char** argv);
// The server, in the current run mode.
void RunServer(int argc, char** argv);
int ConsoleCtrlHandler(std::uint32_t ctrlType);

// Asks the main loop to end; does nothing while no stop event exists.
void SignalStop();

}  // namespace service
