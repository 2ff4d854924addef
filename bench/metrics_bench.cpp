#include <benchmark/benchmark.h>

#include <memory>

#include "server/MetricsText.h"

namespace {

// A scrape is composed on the main loop's thread, between two relays: its
// cost with every slot of the table in use and 83 sessions of 12 running.
void ComposeForAFullServer(benchmark::State& bench) {
  server::ServerState state;
  state.settings.NUM_OF_CLIENTS = server::kMaxClientSlots;
  state.CreateSlots(server::kMaxClientSlots);
  for (int s = 0; s < server::kMaxClientSlots / session::kMaxPlayers; ++s) {
    state.sessionList.Append(std::make_unique<session::GameSession>());
  }
  for (auto _ : bench) benchmark::DoNotOptimize(server::ComposeMetricsText(state));
}

BENCHMARK(ComposeForAFullServer);

}  // namespace
