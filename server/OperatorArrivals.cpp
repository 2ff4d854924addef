#include "server/OperatorArrivals.h"

namespace server {

void ServeOperatorPortReady(ServerState& state, std::uint32_t token, unsigned events) {
  net::ClientConnection& port = token == kMonitorToken ? state.monitorConnection : state.resetConnection;
  port.OnReady(events);
}

}  // namespace server
