#include "server/OperatorPorts.h"

#include <cstdio>

#include "net/Decimal.h"
#include "server/Notices.h"
#include "session/SessionEnd.h"

namespace server {

void ServeMonitor(ServerState& state) {
  net::ClientConnection& monitor = state.monitorConnection;
  if (!monitor.IsConnected()) {
    monitor.AcceptClient();  // its first status line comes with the next pass
    return;
  }
  char statusLine[80];
  std::snprintf(statusLine, sizeof statusLine, "CLIENTS: %d   SESSIONS: %d   GATHERED: %d",
                state.connectedCount, state.sessionCount, state.gatheringCount);
  if (monitor.SendMessage(statusLine) == -1) {
    monitor.ResetConnection();
    return;
  }
  if (monitor.ReceiveMessage() < 2) return;
  if (monitor.message[0] != 'P' || monitor.message[1] != 'G') return;
  std::int32_t before = state.settings.CLIENTS_PER_GROUP;
  state.settings.CLIENTS_PER_GROUP = net::ParseDecimal(monitor.message + 2);
  monitor.SendMessage("num set to: ");
  monitor.SendMessage(monitor.message + 2);
  state.notices.Notify(NoticeLevel::Info, LogEvent::MonitorPg, "The monitor set the players per session to %d (was %d).",
         state.settings.CLIENTS_PER_GROUP, before);
}

void ServeResetPort(ServerState& state) {
  if (state.resetConnection.AcceptClient() != 1) return;
  state.resetConnection.SendMessage("RESET SUCCESSFUL");
  // Lobby clients and session players alike are disconnected.
  int disconnected = state.ClientsConnected();
  state.counters.CountRemoval(session::RemovalCause::Reset, static_cast<std::uint64_t>(disconnected));
  int sessions = state.sessionList.Size();
  session::DestroyAllSessions(state);
  for (int k = 0; k < state.SlotCount(); ++k) state.Slot(k).ResetConnection();
  state.gatheringCount = 0;
  state.connectedCount = 0;
  state.resetConnection.ResetConnection();
  state.notices.Notify(NoticeLevel::Warning, LogEvent::Reset, "The reset port was used: %d sessions ended, %d clients disconnected.", sessions,
         disconnected);
}

}  // namespace server
