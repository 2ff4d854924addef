#include "server/ServerMain.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Clock.h"
#include "platform/ServiceControl.h"
#include "platform/System.h"
#include "server/AdminEvents.h"
#include "server/AdminSetup.h"
#include "server/Arrivals.h"
#include "server/ListenAddress.h"
#include "server/Lobby.h"
#include "server/MetricsText.h"
#include "server/Notices.h"
#include "server/OperatorPorts.h"
#include "session/Formation.h"
#include "session/Relay.h"
#include "session/SessionEnd.h"
#include "weapons/WeaponTable.h"

namespace server {
namespace {

// A pass starts this long after the previous one ended, at the earliest.
constexpr std::uint32_t kPassWaitMs = 100;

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
  std::fprintf(state.console, "TOTAL CLIENTS: %d \n", state.connectedCount);
  std::fprintf(state.console, "NUM OF SESSIONS: %d \n", state.sessionCount);
  std::fprintf(state.console, "NUM GATHERING: %d \n", state.gatheringCount);
  std::fprintf(state.console, "POSSIBILE: %d \n\n", state.settings.CLIENTS_PER_GROUP);
}

void OpenMetricsPort(ServerState& state) {
  int port = state.settings.METRICS_PORT;
  if (port <= 0) return;
  if (state.metricsPort.Open(&state.poller, port) == 1) return;
  Notify(state, NoticeLevel::Warning, "The metrics port %d cannot be opened: no metrics.", port);
}

// An address the server cannot use stops the start: falling back to every
// address would open the slots where the operator did not want them.
bool ListenAddressUsable(ServerState& state, const RunModeHooks& hooks) {
  platform::BindScope scope;
  if (ParseListenAddress(state.settings.LISTEN_ADDRESS, scope)) return true;
  char text[160];
  std::snprintf(text, sizeof text, "LISTEN_ADDRESS: %.64s is not an IPv4 address such as 192.0.2.10.",
                state.settings.LISTEN_ADDRESS.c_str());
  if (hooks.consoleMode) {
    std::fprintf(state.console, "%s\n", text);
    std::fflush(state.console);
    std::exit(1);
  }
  hooks.logFailure(text, platform::kErrorBadConfiguration);
  return false;
}

}  // namespace

bool OpenPorts(ServerState& state) {
  platform::BindScope slots;
  if (!ParseListenAddress(state.settings.LISTEN_ADDRESS, slots)) return false;
  if (!state.poller.Open()) return false;
  state.copyChat = state.settings.OUTPUT_MESSAGES != 0;
  state.CreateSlots(state.settings.NUM_OF_CLIENTS);
  state.LimitSendQueues(state.settings.SEND_QUEUE_LIMIT);
  for (int k = 0; k < state.SlotCount(); ++k) state.Slot(k).AttachPoller(&state.poller, static_cast<std::uint32_t>(k));
  for (int k = 0; k < state.SlotCount(); ++k) state.Slot(k).OpenListener(state.settings.basePort + k, slots);
  state.monitorConnection.AttachPoller(&state.poller, kMonitorToken);
  state.resetConnection.AttachPoller(&state.poller, kResetToken);
  // Nobody logs in on the operator ports, so only this machine may reach them.
  state.monitorConnection.OpenListener(state.settings.basePort - 2, platform::BindScope::LoopbackOnly);
  state.resetConnection.OpenListener(state.settings.basePort - 1, platform::BindScope::LoopbackOnly);
  OpenMetricsPort(state);
  state.gatherStartTick = platform::timeGetTime();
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
  RecordCounters(state);
  ServeMonitor(state);
  ServeResetPort(state);
  state.metricsPort.ServePass();
  PrintStatistics(state);
  // A pipe or a log file sees each pass as it happens.
  std::fflush(state.console);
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
  state.noticeSink = hooks.consoleMode ? nullptr : hooks.logNotice;
  state.settings.NUM_OF_CLIENTS = 10;
  if (!hooks.reportStatus(platform::kServiceStartPending, 0, 3000)) std::exit(1);
  if (!state.stopEvent.Create()) std::exit(-1);
  if (!hooks.reportStatus(platform::kServiceRunning, 0, 0)) std::exit(0);
  weapons::InitWeaponTable();
  ChangeToExecutableFolder();
  SettingsFailure failure;
  SettingsResult loaded = LoadSettings(state.settings, "server.cfg", state.ConsoleOrNull(), &failure);
  if (loaded != SettingsResult::Loaded) {
    std::fflush(state.console);
    if (hooks.consoleMode) std::exit(0);
    // A service says why in the event log and stops as failed, so that the
    // service manager shows it.
    hooks.logFailure(failure.text, loaded == SettingsResult::Missing ? platform::kErrorFileNotFound
                                                                     : platform::kErrorBadConfiguration);
    return;
  }
  if (!ListenAddressUsable(state, hooks)) return;
  std::string adminFailure;
  if (!PrepareAdmin(state, adminFailure)) {
    // Bans that cannot be read must never look as if they held: no start.
    if (hooks.consoleMode) {
      std::fprintf(state.console, "%s\n", adminFailure.c_str());
      std::fflush(state.console);
      std::exit(1);
    }
    hooks.logFailure(adminFailure.c_str(), platform::kErrorBadConfiguration);
    return;
  }
  if (!OpenPorts(state)) std::exit(-1);
  RunLoop(state);
  state.stopEvent.Close();
}

}  // namespace server
