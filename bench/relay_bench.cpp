// Cost of one main-loop pass with every slot busy: sessions of four players,
// each player sending one game message per pass, all relayed on loopback.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "server/Arrivals.h"
#include "server/ServerMain.h"
#include "support/LoopbackClient.h"
#include "weapons/WeaponTable.h"

namespace {

using testing_support::LoopbackClient;

class BusyServer {
 public:
  explicit BusyServer(int sessions) {
    weapons::InitWeaponTable();
    int slots = sessions * 4;
    state.settings.NUM_OF_CLIENTS = slots;
    state.settings.CLIENTS_PER_GROUP = 4;
    state.settings.basePort = testing_support::FindFreeBasePort(slots + 2) + 2;
    state.console = std::tmpfile();
    server::OpenPorts(state);
    for (int k = 0; k < slots; ++k) {
      players.emplace_back();
      players.back().Connect(state.settings.basePort + k);
      if (k % 4 == 3) server::RunPass(state);
    }
    for (LoopbackClient& player : players) player.ReceiveAll(5);
  }
  ~BusyServer() { std::fclose(state.console); }

  server::ServerState state;
  std::vector<LoopbackClient> players;
};

void BM_PassWithBusySessions(benchmark::State& bench) {
  BusyServer busy(static_cast<int>(bench.range(0)));
  const std::string message = "MSG" + std::string(60, 'x');
  std::int64_t relayed = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    for (LoopbackClient& player : busy.players) player.Send(message);
    bench.ResumeTiming();
    server::RunPass(busy.state);
    bench.PauseTiming();
    for (LoopbackClient& player : busy.players) relayed += static_cast<std::int64_t>(player.ReceiveAll(0).size());
    bench.ResumeTiming();
  }
  bench.counters["relayed/pass"] = benchmark::Counter(static_cast<double>(relayed), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PassWithBusySessions)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

// One game message relayed on arrival to the three others of its session:
// the path every delivery takes between passes (the read, the rules, and the
// turn's flush: one write to each of the three, in one batch).
void BM_RelayOnArrival(benchmark::State& bench) {
  BusyServer busy(static_cast<int>(bench.range(0)));
  const std::string message = "MSG" + std::string(60, 'x');
  std::size_t sender = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    busy.players[sender].Send(message);
    bench.ResumeTiming();
    server::RelayWhileWaiting(busy.state, 0);
    bench.PauseTiming();
    for (std::size_t k = sender / 4 * 4; k < sender / 4 * 4 + 4; ++k) busy.players[k].ReceiveAll(0);
    sender = (sender + 1) % busy.players.size();
    bench.ResumeTiming();
  }
  bench.counters["deliveries"] = benchmark::Counter(3.0 * static_cast<double>(bench.iterations()));
}
BENCHMARK(BM_RelayOnArrival)->Arg(1)->Arg(250)->Unit(benchmark::kMicrosecond);

void BM_IdlePass(benchmark::State& bench) {
  server::ServerState state;
  state.settings.NUM_OF_CLIENTS = static_cast<int>(bench.range(0));
  state.settings.basePort = testing_support::FindFreeBasePort(state.settings.NUM_OF_CLIENTS + 2) + 2;
  state.console = std::tmpfile();
  server::OpenPorts(state);
  for (auto _ : bench) server::RunPass(state);
  std::fclose(state.console);
}
BENCHMARK(BM_IdlePass)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
