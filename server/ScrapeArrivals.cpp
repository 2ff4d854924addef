#include "server/ScrapeArrivals.h"

#include "server/AdminApi.h"

namespace server {

void ServeMetricsReady(ServerState& state, std::uint32_t token) {
  state.metricsPort.ServeReady(token);
  if (state.metricsPort.HasRequestsWaiting()) AnswerWaitingRequests(state);
}

}  // namespace server
