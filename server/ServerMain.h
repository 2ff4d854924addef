#pragma once
#include <cstdint>

#include "server/Log.h"
#include "server/Notices.h"
#include "server/ServerState.h"

namespace server {

// What the run mode lends the server.
struct RunModeHooks {
  // Console mode: the statistics and the settings texts are printed.
  bool consoleMode = false;
  // The program's version, as the operator sees it.
  const char* version = "";
  // Reports a service state (platform/ServiceControl.h) with its exit code
  // and wait hint to the service manager; nonzero on success.
  int (*reportStatus)(std::uint32_t state, std::uint32_t exitCode, std::uint32_t waitHintMs) = nullptr;
  // Writes a failure that ends the service to the event log; its code
  // becomes the service's exit code.
  void (*logFailure)(const char* text, std::uint32_t code) = nullptr;
  // Writes a notice to the event log (service mode); null in console mode.
  NoticeSink logNotice = nullptr;
  // The foreground mode, for supervisors and containers: no statistics, and
  // every notice a record of the log on standard output, in this format.
  bool foreground = false;
  LogFormat logFormat = LogFormat::Logfmt;
  // Hands the server to the program now installed at its path. Returns only
  // when that could not be done, the server as it was; otherwise the new
  // process serves and this one has ended. Null: no hand-over here.
  void (*handOver)(ServerState& state) = nullptr;
  // This process was started to take over from a running one: in place of
  // reading server.cfg and opening the ports, takes that one's settings,
  // sockets and state. Returns only when it has; otherwise this process has
  // told the old one why and ended. Null: an ordinary start.
  void (*takeOver)(ServerState& state) = nullptr;
};

// Why the main loop ended.
enum class LoopEnd { Stop, HandOver };

// The server itself: starts up, then runs passes of the main loop until the
// stop event is set. A start-up failure ends the process.
void ServerMain(int argc, char** argv, const RunModeHooks& hooks);

// Start-up after the settings are read: creates the client slots, opens every
// port and starts the gathering clock. False when the system cannot watch sockets.
bool OpenPorts(ServerState& state);

// Whether a hand-over was asked for since the last look (a signal, or the
// admin API through ServerControl): who asked is in state.handOverAskedBy.
bool HandOverAsked(ServerState& state);

// One pass of the main loop: a look at every socket, then its steps.
void RunPass(ServerState& state);
// The steps alone, right after a wait that has just looked.
void RunPassSteps(ServerState& state);

// Passes until the stop event is set, relaying game messages in between, or
// until a hand-over is asked for: then between two passes.
LoopEnd RunLoop(ServerState& state);

}  // namespace server
