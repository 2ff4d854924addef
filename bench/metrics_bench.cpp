#include <benchmark/benchmark.h>

#include <memory>

#include "admin/Views.h"
#include "admin/MetricsText.h"
#include "server/ServerState.h"
#include "support/LoopbackClient.h"

namespace {

// A scrape is composed on the main loop's thread, between two relays: its
// cost with every slot of the table in use and 83 sessions of 12 running.
void ComposeForAFullServer(benchmark::State& bench) {
  server::ServerState state;
  state.settings.NUM_OF_CLIENTS = settings::kMaxClientSlots;
  state.CreateSlots(settings::kMaxClientSlots);
  for (int s = 0; s < settings::kMaxClientSlots / session::kMaxPlayers; ++s) {
    state.sessionList.Append(std::make_unique<session::GameSession>());
  }
  for (auto _ : bench) benchmark::DoNotOptimize(admin::ComposeMetricsText(server::ServerControl(state).Counters()));
}

BENCHMARK(ComposeForAFullServer);

// GET /api/v1/clients is composed on the main loop's thread too: its cost
// with a client, named and playing, on every one of 1000 slots.
void ComposeClientsForAFullServer(benchmark::State& bench) {
  server::ServerState state;
  state.CreateSlots(settings::kMaxClientSlots);
  int base = testing_support::FindFreeBasePort(settings::kMaxClientSlots);
  std::vector<testing_support::LoopbackClient> clients(settings::kMaxClientSlots);
  session::GameSession* game = nullptr;
  for (int k = 0; k < settings::kMaxClientSlots; ++k) {
    state.Slot(k).OpenListener(base + k, platform::BindScope::LoopbackOnly);
    clients[k].Connect(base + k);
    state.Slot(k).AcceptClient();
    if (k % session::kMaxPlayers == 0) game = &state.sessionList.Append(std::make_unique<session::GameSession>());
    int p = game->playerCount++;
    game->slots[p].clientIndex = k;
    game->slots[p].active = 1;
    std::snprintf(game->slots[p].name, sizeof game->slots[p].name, "player \xe9%d", k);
    state.seats[k] = session::Seat{game, p};
  }
  if (!state.Slot(settings::kMaxClientSlots - 1).IsConnected()) bench.SkipWithError("the slots did not connect");
  for (auto _ : bench) benchmark::DoNotOptimize(admin::ComposeClients(server::ServerControl(state)));
}

BENCHMARK(ComposeClientsForAFullServer)->Unit(benchmark::kMicrosecond);

}  // namespace
