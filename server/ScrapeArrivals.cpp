#include "server/ScrapeArrivals.h"

#include "server/MetricsText.h"

namespace server {

void ServeMetricsReady(ServerState& state, std::uint32_t token) {
  state.metricsPort.ServeReady(token);
  if (state.metricsPort.HasRequestsWaiting()) state.metricsPort.AnswerWaiting(ComposeMetricsText(state));
}

}  // namespace server
