#include "server/OperatorArrivals.h"

namespace server {

namespace {

net::ClientConnection& PortOf(ServerState& state, std::uint32_t token) {
  return token == kMonitorToken ? state.monitorConnection : state.resetConnection;
}

}  // namespace

void ServeOperatorPortReady(ServerState& state, std::uint32_t token, unsigned events) {
  PortOf(state, token).OnReady(events);
}

void ServeFailedOperatorWrite(ServerState& state, std::uint32_t token) {
  net::ClientConnection& port = PortOf(state, token);
  if (port.IsConnected()) port.ResetConnection();
}

}  // namespace server
