#include "server/ServerMain.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Clock.h"
#include "platform/ServiceControl.h"
#include "platform/System.h"
#include "server/Arrivals.h"
#include "server/Lobby.h"
#include "server/BansInForce.h"
#include "server/Notices.h"
#include "server/OperatorPorts.h"
#include "server/PortWatch.h"
#include "server/RefusalLog.h"
#include "session/Formation.h"
#include "session/Relay.h"
#include "session/SessionEnd.h"
#include "settings/ListenAddress.h"
#include "weapons/WeaponTable.h"

namespace server {
namespace {

// A pass starts this long after the previous one ended, at the earliest.
constexpr std::uint32_t kPassWaitMs = 100;
// How long the end of a console run waits for the console to take what is left.
constexpr std::uint32_t kConsoleDrainMs = 2000;

// The lobby clients become a session and leave the lobby's count.
void FormSessionFromLobby(ServerState& state) {
  state.gatheringCount -= session::FormSession(state);
  if (state.gatheringCount < 0) state.gatheringCount = 0;
}

// One relay pass for every session, oldest first; a session left with fewer
// than two players is ended on the spot and the walk goes on after it.
void WalkSessions(ServerState& state) {
  state.sessionCount += state.sessionsEndedBetweenPasses;
  state.sessionsEndedBetweenPasses = 0;
  session::SessionList& list = state.sessionList;
  if (list.IsEmpty()) return;
  list.MoveFirst();
  for (;;) {
    ++state.sessionCount;
    if (session::PumpSession(state, *list.Current()) != 0) {
      if (!list.MoveNext()) return;
      continue;
    }
    bool wasTail = list.Current() == list.Tail();
    session::DestroySession(state, list.RemoveCurrent());
    if (list.IsEmpty()) return;
    if (wasTail) {
      list.MoveFirst();
      return;
    }
  }
}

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
    state.notices.Notify(NoticeLevel::Warning,
                         "PELVORIN_IO_BACKEND=%.40s is none of auto, epoll and io_uring: taken as auto.", unknown.c_str());
  }
  if (int refusal = state.poller.IoUringRefusal(); refusal != 0) {
    state.notices.Notify(NoticeLevel::Info, "io_uring is not available here (%s): the server falls back to epoll.",
                         SocketErrorText(refusal).c_str());
  }
}

// Console mode prints what a person needs on standard error; a service writes
// it to the journal.
void Explain(const RunModeHooks& hooks, NoticeLevel level, const std::string& text) {
  if (hooks.consoleMode) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
  } else if (hooks.logNotice != nullptr) {
    hooks.logNotice(level, text.c_str());
  }
}

// A start that cannot go on: console mode says why and exits with status 1; a
// service says why in the journal and stops as failed, so that the service
// manager shows it.
void FailStart(ServerState& state, const RunModeHooks& hooks, const char* text, std::uint32_t code) {
  state.consoleWriter.Stop(kConsoleDrainMs);
  std::fflush(state.console);
  if (hooks.consoleMode) std::exit(1);
  hooks.logFailure(text, code);
  state.stopEvent.Close();
}

bool ReadSettings(ServerState& state, const RunModeHooks& hooks) {
  settings::SettingsFailure failure;
  settings::SettingsNotes notes;
  settings::SettingsResult loaded =
      settings::LoadSettings(state.settings, "server.cfg", state.ConsoleOrNull(), &failure, &notes);
  std::fflush(state.console);
  for (const std::string& warning : notes.warnings) Explain(hooks, NoticeLevel::Warning, warning);
  if (loaded == settings::SettingsResult::Loaded) return true;
  Explain(hooks, NoticeLevel::Error, notes.failure);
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
  if (hooks.consoleMode) std::fprintf(state.console, "%s\n", text);
  FailStart(state, hooks, text, platform::kErrorBadConfiguration);
  return false;
}

// Bans that cannot be read must never look as if they held, and a token file
// that was named must be the one the operator meant: no start without them.
bool BansAndObserverReady(ServerState& state, const RunModeHooks& hooks) {
  std::string failure;
  if (LoadBans(state, failure) && (state.observer == nullptr || state.observer->Prepare(failure))) return true;
  if (hooks.consoleMode) std::fprintf(state.console, "%s\n", failure.c_str());
  FailStart(state, hooks, failure.c_str(), platform::kErrorBadConfiguration);
  return false;
}

}  // namespace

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
  std::uint64_t began = platform::MonotonicMicroseconds();
  RelayWhileWaiting(state, 0);  // whatever came since the last look
  state.sessionCount = 0;
  state.connectedCount = 0;
  PollClientSlots(state);
  SendCountdown(state);
  if (ShouldFormSession(state)) FormSessionFromLobby(state);
  WalkSessions(state);
  if (state.observer != nullptr) {
    state.observer->PassEnded(PassCounts{state.connectedCount, state.gatheringCount, state.sessionCount});
  }
  ServeMonitor(state);
  ServeResetPort(state);
  WatchPorts(state);
  ReportFoldedRefusals(state);
  PrintStatistics(state);
  // A pipe or a log file sees each pass as it happens.
  state.FlushConsole();
  SendTurnOutput(state);
  state.passDurations.Observe(platform::MonotonicMicroseconds() - began);
}

void RunLoop(ServerState& state) {
  state.poller.Watch(state.stopEvent.WaitHandle(), kStopToken);
  auto pause = static_cast<std::uint32_t>(state.settings.SLEEP_TIME);
  // Game messages are relayed as they come, also during the pause after a
  // pass, which only makes the time between two passes longer.
  while (RelayWhileWaiting(state, kPassWaitMs)) {
    RunPass(state);
    RelayDuringPause(state, pause);
  }
  state.poller.Unwatch(state.stopEvent.WaitHandle());
}

void ServerMain(int, char**, const RunModeHooks& hooks) {
  ServerState& state = TheServer();
  state.consoleOutput = hooks.consoleMode;
  state.notices.sink = hooks.consoleMode ? nullptr : hooks.logNotice;
  state.settings.NUM_OF_CLIENTS = 10;
  if (!hooks.reportStatus(platform::kServiceStartPending, 0, 3000)) std::exit(1);
  if (!state.stopEvent.Create()) std::exit(-1);
  weapons::InitWeaponTable();
  settings::ChangeToExecutableFolder();
  if (!ReadSettings(state, hooks)) return;
  if (!ListenAddressUsable(state, hooks)) return;
  if (!BansAndObserverReady(state, hooks)) return;
  // From here on a slow terminal never holds the loop, nor a stop handler.
  if (hooks.consoleMode && state.consoleWriter.Start(state.console)) state.consoleWriter.ServeOtherThreads();
  if (!OpenPorts(state)) std::exit(-1);
  if (state.SlotCount() > 0 && ListeningSlotCount(state) == 0) {
    // A second copy of the server, most likely: it would serve nobody.
    std::string text = "No client slot can listen (ports " + std::to_string(state.settings.basePort) + " to " +
                       std::to_string(state.settings.basePort + state.SlotCount() - 1) +
                       "): " + SocketErrorText(state.portWatch.lastError) + ". Is another copy of the server running?";
    // A service has said which ports failed; the failure record says the rest.
    if (hooks.consoleMode) Explain(hooks, NoticeLevel::Error, text);
    FailStart(state, hooks, text.c_str(), static_cast<std::uint32_t>(state.portWatch.lastError));
    return;
  }
  // Ready only now, with server.cfg read and the ports open.
  if (!hooks.reportStatus(platform::kServiceRunning, 0, 0)) std::exit(0);
  RunLoop(state);
  state.stopEvent.Close();
  state.consoleWriter.Stop(kConsoleDrainMs);
}

}  // namespace server
