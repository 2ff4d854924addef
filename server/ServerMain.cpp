#include "server/ServerMain.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Clock.h"
#include "platform/ServiceControl.h"
#include "platform/System.h"
#include "server/Arrivals.h"
#include "server/ControlDispatch.h"
#include "server/Lobby.h"
#include "server/BansInForce.h"
#include "server/Drain.h"
#include "server/Notices.h"
#include "server/OperatorPorts.h"
#include "server/PortWatch.h"
#include "server/RefusalLog.h"
#include "server/SessionWalk.h"
#include "settings/ListenAddress.h"
#include "settings/SettingsAdvice.h"
#include "weapons/WeaponTable.h"

namespace server {
namespace {

// A pass starts this long after the previous one ended, at the earliest.
constexpr std::uint32_t kPassWaitMs = 100;
// How long the end of a console run waits for the console to take what is left.
constexpr std::uint32_t kConsoleDrainMs = 2000;

void PrintStatistics(ServerState& state) {
  if (!state.consoleOutput) return;
  // One piece: a slow console drops whole blocks, never half of one.
  char block[160];
  std::snprintf(block, sizeof block, "TOTAL CLIENTS: %d \nNUM OF SESSIONS: %d \nNUM GATHERING: %d \nPOSSIBILE: %d \n\n",
                state.connectedCount, state.sessionCount, state.gatheringCount, state.settings.CLIENTS_PER_GROUP);
  state.PrintStatistics(block);
}

// Said once, at the start: the operator should know when sends cannot be
// batched here, and why.
void SayIoBackend(ServerState& state) {
  std::string unknown = platform::UnknownIoBackendSetting();
  if (!unknown.empty()) {
    state.notices.Notify(NoticeLevel::Warning, LogEvent::IoBackend,
                         "PELVORIN_IO_BACKEND=%.40s is none of auto, epoll and io_uring: taken as auto.", unknown.c_str());
  }
  if (int refusal = state.poller.IoUringRefusal(); refusal != 0) {
    state.notices.Notify(NoticeLevel::Info, LogEvent::IoBackend, "io_uring is not available here (%s): the server falls back to epoll.",
                         SocketErrorText(refusal).c_str());
  }
}

// Console mode prints what a person needs on standard error; a service writes
// it to the journal; the foreground mode logs it.
void Explain(ServerState& state, const RunModeHooks& hooks, NoticeLevel level, const std::string& text) {
  if (hooks.consoleMode) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
  } else if (hooks.foreground) {
    state.log.Write(level, level == NoticeLevel::Error ? LogEvent::StartFailed : LogEvent::Settings, text);
  } else if (hooks.logNotice != nullptr) {
    hooks.logNotice(level, text.c_str());
  }
}

// What console mode prints on standard output when the start stops.
void SayWhyNoStart(ServerState& state, const RunModeHooks& hooks, const std::string& text) {
  if (hooks.consoleMode) std::fprintf(state.console, "%s\n", text.c_str());
  if (hooks.foreground) Explain(state, hooks, NoticeLevel::Error, text);
}

// The foreground mode's first record: what runs, where, with which settings.
void LogStart(ServerState& state) {
  const settings::ServerSettings& s = state.settings;
  std::string ports = s.NUM_OF_CLIENTS > 0 ? std::to_string(s.basePort) + "-" + std::to_string(s.basePort + state.SlotCount() - 1)
                                           : "none";
  state.log.Write(NoticeLevel::Info, LogEvent::Start, "Pelvorin Service " + state.version + " started.",
                  {{"version", state.version},
                   {"slots", state.SlotCount()},
                   {"slot_ports", ports},
                   {"listen_address", s.LISTEN_ADDRESS.empty() ? "*" : s.LISTEN_ADDRESS},
                   {"monitor_port", s.basePort - 2},
                   {"reset_port", s.basePort - 1},
                   {"admin_port", s.METRICS_PORT > 0 ? s.METRICS_PORT : 0},
                   {"bans", static_cast<std::int64_t>(state.bans.Bans().size())},
                   {"settings", settings::advice::FullPath(state.settingsFile.c_str())},
                   {"drain_seconds", s.DRAIN_SECONDS}});
}

// ...and its last: why it stops, and whom the stop disconnects.
void LogStop(ServerState& state) {
  const char* cause = state.requests.StopCause();
  std::int64_t players = state.ClientsConnected();
  std::int64_t sessions = state.sessionList.Size();
  state.log.Write(NoticeLevel::Info, LogEvent::Stop,
                  "Pelvorin Service stopped: " + std::to_string(sessions) + " sessions ended, " +
                      std::to_string(players) + " clients disconnected.",
                  {{"reason", cause != nullptr ? cause : "stop request"},
                   {"sessions_ended", sessions},
                   {"players_disconnected", players}});
}

// A start that cannot go on: console mode says why and exits with status 1; a
// service says why in the journal and stops as failed, so that the service
// manager shows it.
void FailStart(ServerState& state, const RunModeHooks& hooks, const char* text, std::uint32_t code) {
  state.consoleWriter.Stop(kConsoleDrainMs);
  std::fflush(state.console);
  if (hooks.consoleMode || hooks.foreground) std::exit(1);
  hooks.logFailure(text, code);
  state.stopEvent.Close();
}

// A call into the system that the server cannot run without has failed: the
// operator hears which, and the system's reason.
void FailStartForTheSystem(ServerState& state, const RunModeHooks& hooks, const char* what) {
  std::uint32_t code = platform::GetLastError();
  std::string text = std::string("The server cannot start: ") + what + " (" + SocketErrorText(static_cast<int>(code)) + ").";
  if (hooks.consoleMode || hooks.foreground) Explain(state, hooks, NoticeLevel::Error, text);
  FailStart(state, hooks, text.c_str(), code);
}

bool ReadSettings(ServerState& state, const RunModeHooks& hooks) {
  settings::SettingsFailure failure;
  settings::SettingsNotes notes;
  settings::SettingsResult loaded =
      settings::LoadSettings(state.settings, state.settingsFile.c_str(), state.ConsoleOrNull(), &failure, &notes);
  std::fflush(state.console);
  if (loaded == settings::SettingsResult::Loaded) {
    for (const std::string& warning : notes.warnings) Explain(state, hooks, NoticeLevel::Warning, warning);
    return true;
  }
  // Every mistake, so that one edit mends them all; the warnings can wait.
  for (const std::string& error : notes.errors) Explain(state, hooks, NoticeLevel::Error, error);
  FailStart(state, hooks, failure.text,
            loaded == settings::SettingsResult::Missing ? platform::kErrorFileNotFound
                                                        : platform::kErrorBadConfiguration);
  return false;
}

// An address the server cannot use stops the start: falling back to every
// address would open the slots where the operator did not want them.
bool ListenAddressUsable(ServerState& state, const RunModeHooks& hooks) {
  platform::BindScope scope;
  if (settings::ParseListenAddress(state.settings.LISTEN_ADDRESS, scope)) return true;
  char text[160];
  std::snprintf(text, sizeof text, "LISTEN_ADDRESS: %.64s is not an IPv4 address such as 192.0.2.10.",
                state.settings.LISTEN_ADDRESS.c_str());
  SayWhyNoStart(state, hooks, text);
  FailStart(state, hooks, text, platform::kErrorBadConfiguration);
  return false;
}

// Bans that cannot be read must never look as if they held, and a token file
// that was named must be the one the operator meant: no start without them.
bool BansAndObserverReady(ServerState& state, const RunModeHooks& hooks) {
  std::string failure;
  if (LoadBans(state, failure) && (state.observer == nullptr || state.observer->Prepare(failure))) return true;
  SayWhyNoStart(state, hooks, failure);
  FailStart(state, hooks, failure.c_str(), platform::kErrorBadConfiguration);
  return false;
}

// From here on a slow terminal, or a log collector, never holds the loop,
// nor a stop handler's line.
void StartConsoleWriter(ServerState& state, const RunModeHooks& hooks) {
  if (hooks.consoleMode && state.consoleWriter.Start(state.console)) state.consoleWriter.ServeOtherThreads();
  if (hooks.foreground) {
    state.consoleWriter.Start(state.console, session::ConsoleWriter::kDefaultBound, LogDroppedNote(hooks.logFormat));
  }
}

// Ready only now, with the settings read and the ports open: the loop until
// the stop request, handing over to a new program whenever one is asked for.
void Serve(ServerState& state, const RunModeHooks& hooks) {
  if (!hooks.reportStatus(platform::kServiceRunning, 0, 0)) std::exit(0);
  if (hooks.foreground) LogStart(state);
  while (RunLoop(state) == LoopEnd::HandOver) {
    if (hooks.handOver != nullptr) {
      hooks.handOver(state);
    } else {
      state.notices.Notify(NoticeLevel::Warning, LogEvent::HandOverFailed, "A hand-over was asked for (%s), but this run mode has none: let the "
                           "games end with drain (pelvorin-monitor drain), then restart.",
                           state.handOverAskedBy.c_str());
    }
    state.handOverAskedBy.clear();
  }
  if (hooks.foreground) LogStop(state);
  state.stopEvent.Close();
  state.consoleWriter.Stop(kConsoleDrainMs);
}

}  // namespace

bool HandOverAsked(ServerState& state) {
  if (TakeSignalledHandOver() && state.handOverAskedBy.empty()) state.handOverAskedBy = "SIGUSR2";
  if (state.handOverAskedBy.empty()) return false;
  if (!state.drain.active) return true;
  // The sessions it would carry are the ones the drain waits for.
  std::string text = "The hand-over asked for by " + state.handOverAskedBy +
                     " did not happen: the server is draining and stops once its sessions have ended; "
                     "start the new program then.";
  state.notices.Tell(NoticeLevel::Warning, LogEvent::HandOverFailed, text);
  if (state.observer != nullptr) state.observer->HandOverNews("failed", text);
  state.handOverAskedBy.clear();
  return false;
}

bool OpenPorts(ServerState& state) {
  platform::BindScope slots;
  if (!settings::ParseListenAddress(state.settings.LISTEN_ADDRESS, slots)) return false;
  if (!state.poller.Open()) return false;
  SayIoBackend(state);
  state.copyChat = state.settings.OUTPUT_MESSAGES != 0;
  state.CreateSlots(state.settings.NUM_OF_CLIENTS);
  state.LimitSendQueues(state.settings.SEND_QUEUE_LIMIT);
  for (int k = 0; k < state.SlotCount(); ++k) {
    state.Slot(k).AttachPoller(&state.poller, static_cast<std::uint32_t>(k), &state.pendingWrites);
  }
  for (int k = 0; k < state.SlotCount(); ++k) {
    OpenWatchedPort(state, state.Slot(k), state.settings.basePort + k, slots);
  }
  state.monitorConnection.AttachPoller(&state.poller, kMonitorToken, &state.pendingWrites);
  state.resetConnection.AttachPoller(&state.poller, kResetToken, &state.pendingWrites);
  // Nobody logs in on the operator ports, so only this machine may reach them.
  OpenWatchedPort(state, state.monitorConnection, state.settings.basePort - 2, platform::BindScope::LoopbackOnly);
  OpenWatchedPort(state, state.resetConnection, state.settings.basePort - 1, platform::BindScope::LoopbackOnly);
  if (state.observer != nullptr) state.observer->Open(state.poller);
  state.gatherStartTick = platform::timeGetTime();
  state.portWatch.lastLookTick = state.gatherStartTick;
  state.startTimeSeconds = platform::WallClockSeconds();
  return true;
}

void RunPass(ServerState& state) {
  RelayWhileWaiting(state, 0);  // whatever came since the last look
  RunPassSteps(state);
}

void RunPassSteps(ServerState& state) {
  std::uint64_t began = platform::MonotonicMicroseconds();
  state.sessionCount = 0;
  state.connectedCount = 0;
  PollClientSlots(state);
  SendCountdown(state);
  if (!state.drain.active && ShouldFormSession(state)) FormSessionFromLobby(state);
  WalkSessions(state);
  if (state.observer != nullptr) {
    state.observer->PassEnded(PassCounts{state.connectedCount, state.gatheringCount, state.sessionCount});
  }
  ServeMonitor(state);
  ServeResetPort(state);
  WatchPorts(state);
  ReportFoldedRefusals(state);
  WatchDrain(state);
  PrintStatistics(state);
  // A pipe or a log file sees each pass as it happens.
  state.FlushConsole();
  SendTurnOutput(state);
  state.passDurations.Observe(platform::MonotonicMicroseconds() - began);
}

LoopEnd RunLoop(ServerState& state) {
  state.poller.Watch(state.stopEvent.WaitHandle(), kStopToken);
  state.poller.Watch(state.requests.WaitHandle(), kRequestToken);
  ServeControlRequests(state);  // any that came before the loop watched them
  LoopEnd end = LoopEnd::Stop;
  // Game messages are relayed as they come, also during the pause after a
  // pass, which only makes the time between two passes longer. A reload may
  // change the pause.
  while (RelayWhileWaiting(state, kPassWaitMs)) {
    // Between two passes nothing is half done: no message half relayed, no
    // removal half told.
    if (HandOverAsked(state)) {
      end = LoopEnd::HandOver;
      break;
    }
    RunPassSteps(state);  // the wait has just looked at every socket
    RelayDuringPause(state, static_cast<std::uint32_t>(state.settings.SLEEP_TIME));
  }
  state.poller.Unwatch(state.requests.WaitHandle());
  state.poller.Unwatch(state.stopEvent.WaitHandle());
  return end;
}

void ServerMain(int, char**, const RunModeHooks& hooks) {
  platform::KeepHeapSmall();
  ServerState& state = TheServer();
  state.version = hooks.version;
  state.consoleOutput = hooks.consoleMode;
  state.notices.sink = hooks.consoleMode || hooks.foreground ? nullptr : hooks.logNotice;
  if (hooks.foreground) {
    state.log.TurnOn(hooks.logFormat);
    state.notices.log = &state.log;
  } else if (!hooks.consoleMode) {
    state.reportStatus = hooks.reportStatus;  // a drain tells the service manager how long a stop waits
  }
  state.settings.NUM_OF_CLIENTS = 10;
  if (!hooks.reportStatus(platform::kServiceStartPending, 0, 3000)) std::exit(1);
  if (!state.stopEvent.Create()) {
    FailStartForTheSystem(state, hooks, "the event that stops it cannot be made");
    return;
  }
  // Without it a signal can still stop the server, but neither reload nor drain it.
  state.requests.Create();
  weapons::InitWeaponTable();
  settings::ChangeToExecutableFolder();
  if (hooks.takeOver != nullptr) {
    hooks.takeOver(state);
    state.requests.PublishDrainSeconds(state.settings.DRAIN_SECONDS);
    StartConsoleWriter(state, hooks);
    Serve(state, hooks);
    return;
  }
  if (!ReadSettings(state, hooks)) return;
  if (!ListenAddressUsable(state, hooks)) return;
  if (!BansAndObserverReady(state, hooks)) return;
  state.requests.PublishDrainSeconds(state.settings.DRAIN_SECONDS);
  StartConsoleWriter(state, hooks);
  if (!OpenPorts(state)) {
    FailStartForTheSystem(state, hooks, "it cannot watch its sockets");
    return;
  }
  if (state.SlotCount() > 0 && ListeningSlotCount(state) == 0) {
    // A second copy of the server, most likely: it would serve nobody.
    std::string text = "No client slot can listen (ports " + std::to_string(state.settings.basePort) + " to " +
                       std::to_string(state.settings.basePort + state.SlotCount() - 1) +
                       "): " + SocketErrorText(state.portWatch.lastError) + ". Is another copy of the server running?";
    // A service has said which ports failed; the failure record says the rest.
    if (hooks.consoleMode || hooks.foreground) Explain(state, hooks, NoticeLevel::Error, text);
    FailStart(state, hooks, text.c_str(), static_cast<std::uint32_t>(state.portWatch.lastError));
    return;
  }
  Serve(state, hooks);
}

}  // namespace server
