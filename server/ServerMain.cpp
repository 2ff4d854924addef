#include "server/ServerMain.h"

#include <cstdlib>

#include "platform/System.h"
#include "server/Lobby.h"
#include "server/OperatorPorts.h"
#include "service/RunMode.h"
#include "service/ServiceFrame.h"
#include "session/Formation.h"
#include "session/Relay.h"
#include "weapons/WeaponTable.h"

namespace server {
namespace {

// Every pass begins with this wait on the stop event.
constexpr std::uint32_t kPassWaitMs = 100;

// One relay pass for every session, oldest first; a session left with fewer
// than two players is ended on the spot and the walk goes on after it.
void WalkSessions(ServerState& state) {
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
    session::GameSession* ended = list.RemoveCurrent();
    session::DestroySession(state, *ended);
    delete ended;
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

}  // namespace

void OpenPorts(ServerState& state) {
  int slots = state.settings.NUM_OF_CLIENTS > 0 ? state.settings.NUM_OF_CLIENTS : 0;
  state.clientTable.clear();
  for (int k = 0; k < slots; ++k) state.clientTable.push_back(std::make_unique<net::ClientConnection>());
  for (int k = 0; k < slots; ++k) state.Slot(k).OpenListener(state.settings.basePort + k);
  // Nobody logs in on the operator ports, so only this machine may reach them.
  state.monitorConnection.OpenListener(state.settings.basePort - 2, platform::BindScope::LoopbackOnly);
  state.resetConnection.OpenListener(state.settings.basePort - 1, platform::BindScope::LoopbackOnly);
  state.gatherStartTick = platform::timeGetTime();
}

void RunPass(ServerState& state) {
  state.sessionCount = 0;
  state.connectedCount = 0;
  PollClientSlots(state);
  SendCountdown(state);
  if (ShouldFormSession(state)) session::FormSession(state);
  WalkSessions(state);
  ServeMonitor(state);
  ServeResetPort(state);
  PrintStatistics(state);
  // A pipe or a log file sees each pass as it happens.
  std::fflush(state.console);
  platform::Sleep(static_cast<std::uint32_t>(state.settings.SLEEP_TIME));
}

void ServerMain(int, char**) {
  ServerState& state = TheServer();
  state.consoleOutput = service::consoleMode == 1;
  state.settings.NUM_OF_CLIENTS = 10;
  if (!service::ReportServiceStatus(service::SERVICE_START_PENDING, 0, 3000)) std::exit(1);
  if (!state.stopEvent.Create()) std::exit(-1);
  if (!service::ReportServiceStatus(service::SERVICE_RUNNING, 0, 0)) std::exit(0);
  weapons::InitWeaponTable();
  ChangeToExecutableFolder();
  SettingsFailure failure;
  SettingsResult loaded = LoadSettings(state.settings, "server.cfg", state.ConsoleOrNull(), &failure);
  if (loaded != SettingsResult::Loaded) {
    std::fflush(state.console);
    if (service::consoleMode == 1) std::exit(0);
    // A service says why in the event log and stops as failed, so that the
    // service manager shows it. The stop event stays open for a late stop.
    service::LogServiceFailure(failure.text, loaded == SettingsResult::Missing ? service::ERROR_FILE_NOT_FOUND
                                                                                : service::ERROR_BAD_CONFIGURATION);
    return;
  }
  OpenPorts(state);
  while (state.stopEvent.Wait(kPassWaitMs) == platform::kWaitTimeout) RunPass(state);
  state.stopEvent.Close();
}

}  // namespace server
