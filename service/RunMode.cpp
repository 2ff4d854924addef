#include "service/RunMode.h"

#include <cstdio>

#include "admin/AdminPlane.h"
#include "handover/HandOver.h"
#include "platform/HandOver.h"
#include "platform/ConsoleControl.h"
#include "platform/ServiceControl.h"
#include "platform/System.h"
#include "server/ControlRequests.h"
#include "server/ServerControl.h"
#include "server/ServerMain.h"
#include "server/ServerState.h"
#include "server/StartCheck.h"
#include "session/ConsoleOutput.h"
#include "service/Installer.h"
#include "service/ServiceFrame.h"

namespace service {

int consoleMode = 0;

namespace {

// Set by the foreground mode: the format of its log.
const server::LogFormat* foregroundFormat = nullptr;

bool SameWord(const char* word, const char* option) {
  for (; *word != '\0' && *option != '\0'; ++word, ++option) {
    char a = *word >= 'A' && *word <= 'Z' ? static_cast<char>(*word - 'A' + 'a') : *word;
    if (a != *option) return false;
  }
  return *word == *option;
}

void PrintUsage() {
  std::printf("Server -install          to install the service\n");
  std::printf("Server -remove           to remove the service\n");
  std::printf("Server -debug <params>   to run as a console app for debugging\n");
  std::printf("\nStartServiceCtrlDispatcher being called.\n");
  std::printf("This may take several seconds.  Please wait.\n");
  std::fflush(stdout);
}

// Run by hand, the program would otherwise end with no reason on screen.
void SayWhyNotAService() {
  if (lastErrorCode == platform::kErrorFailedServiceControllerConnect) {
    std::fprintf(stderr, "Not started by the service manager: run \"pelvorin-server -debug\" to serve from this "
                         "console, or -check to test server.cfg and the ports.\n");
  } else {
    char reason[256];
    platform::SetLastError(lastErrorCode);
    std::fprintf(stderr, "The service could not start: %s\n", FormatLastError(reason, sizeof reason));
  }
}

}  // namespace

RunMode ChooseRunMode(int argc, char** argv, std::uint32_t systemVersion) {
  if (argc > 1 && (argv[1][0] == '-' || argv[1][0] == '/')) {
    const char* word = argv[1] + 1;
    if (SameWord(word, "install")) return RunMode::Install;
    if (SameWord(word, "remove")) return RunMode::Remove;
    if (SameWord(word, "debug") || SameWord(word, "win95")) return RunMode::Console;
    if (SameWord(word, "check")) return RunMode::Check;
    if (SameWord(word, "version")) return RunMode::Version;
    if (SameWord(word, "foreground")) return RunMode::Foreground;
    return RunMode::Dispatcher;
  }
  // A Windows 95-family system of version 4 or later has no service manager.
  bool win95Family = (systemVersion & 0x80000000u) != 0;
  if (win95Family && (systemVersion & 0xFFu) >= 4) return RunMode::Console;
  return RunMode::Dispatcher;
}

// The server's run modes can hand over to a new program: before any thread
// starts, SIGUSR2 is left to a thread that asks the loop for it, and a
// process started to take over keeps its service reports until it has.
void PrepareHandOver(int argc, char** argv) {
  handover::NoteStart(argc, argv);
  if (handover::TakeOverPending()) platform::HoldServiceReports(true);
  platform::CatchHandOverSignal(server::AskForHandOverBySignal);
}

int RunEntryPoint(int argc, char** argv) {
  RunMode mode = ChooseRunMode(argc, argv, platform::GetVersion());
  if (mode == RunMode::Console || mode == RunMode::Dispatcher) PrepareHandOver(argc, argv);
  switch (mode) {
    case RunMode::Install:
      InstallService();
      return 0;
    case RunMode::Remove:
      RemoveService();
      return 0;
    case RunMode::Console:
      consoleMode = 1;
      RunConsole(argc, argv);
      return 0;
    case RunMode::Check:
      return server::RunStartCheck(stdout);
    case RunMode::Version:
      std::printf("pelvorin-server %s\n", PELVORIN_VERSION);
      return 0;
    case RunMode::Foreground:
      return RunForeground(argc, argv);
    case RunMode::Dispatcher:
      break;
  }
  PrintUsage();
  if (!StartServiceCtrlDispatcher()) {
    LogServiceError("StartServiceCtrlDispatcher failed.");
    SayWhyNotAService();
    return 1;
  }
  // systemd judges a service by its exit status alone: a stop with a failure
  // code ends the process with a failure too. The service thread has ended.
  return lastErrorCode == 0 ? 0 : 1;
}

void RunConsole(int argc, char** argv) {
  std::printf("Debug/Win95 %s.\n", kDisplayName);
  std::fflush(stdout);
  platform::SetConsoleCtrlHandler(ConsoleCtrlHandler);
  RunServer(argc, argv);
}

int RunForeground(int argc, char** argv) {
  server::LogFormat format = server::LogFormat::Logfmt;
  if (argc > 2) {
    if (argc > 3 || !SameWord(argv[2], "--json")) {
      std::fprintf(stderr, "pelvorin-server -foreground takes one option, --json (a JSON object a line), not \"%s\".\n",
                   argv[argc > 3 && SameWord(argv[2], "--json") ? 3 : 2]);
      return 2;
    }
    format = server::LogFormat::Json;
  }
  // No service manager: its reports and its event log stay out of the way.
  consoleMode = 1;
  foregroundFormat = &format;
  platform::SetConsoleCtrlHandler(ForegroundCtrlHandler, true);
  RunServer(argc, argv);
  return 0;
}

void RunServer(int argc, char** argv) {
  // The operator's plane beside the server, for the life of the process; it
  // is made after the server, so that it goes first at the process's end.
  static admin::AdminPlane plane{server::ServerControl(server::TheServer())};
  server::RunModeHooks hooks;
  hooks.consoleMode = consoleMode == 1 && foregroundFormat == nullptr;
  if (foregroundFormat != nullptr) {
    hooks.foreground = true;
    hooks.logFormat = *foregroundFormat;
  }
  hooks.reportStatus = ReportServiceStatus;
  hooks.logFailure = LogServiceFailure;
  hooks.logNotice = LogServiceNotice;
  hooks.version = PELVORIN_VERSION;
  hooks.handOver = handover::HandOverNow;
  if (handover::TakeOverPending()) hooks.takeOver = handover::TakeOverNow;
  server::ServerMain(argc, argv, hooks);
}

int ConsoleCtrlHandler(std::uint32_t ctrlType) {
  if (ctrlType != platform::kCtrlCEvent && ctrlType != platform::kCtrlBreakEvent) return 0;
  char line[64];
  std::snprintf(line, sizeof line, "Stopping %s.", kDisplayName);
  // The stop first: a console that takes nothing must not hold it up. The
  // line goes behind what the server has already said.
  session::ActThenWriteLine(SignalStop, line);
  return 1;
}

int ForegroundCtrlHandler(std::uint32_t ctrlType) {
  switch (ctrlType) {
    case platform::kCtrlReloadEvent:
      server::ProcessRequests().AskReload("SIGHUP");
      return 1;
    case platform::kCtrlTerminateEvent:
      RequestStop("SIGTERM");
      return 1;
    case platform::kCtrlCEvent:
    case platform::kCtrlBreakEvent:
      // A person at the console wants it to end now, also while it drains.
      server::ProcessRequests().NoteStopCause(ctrlType == platform::kCtrlCEvent ? "Ctrl+C" : "Ctrl+Break");
      SignalStop();
      return 1;
    default:
      return 0;
  }
}

void RequestStop(const char* by) {
  server::ControlRequests& requests = server::ProcessRequests();
  // Only the loop may judge a drain; a plain stop never waits for it.
  if (requests.DrainSeconds() > 0) {
    requests.AskTerminate(by);
    return;
  }
  requests.NoteStopCause(by);
  SignalStop();
}

// Never through the server itself: a stop request can come while the process
// exits and the server is being destroyed.
void SignalStop() { server::ProcessStopEvent().Set(); }

}  // namespace service
