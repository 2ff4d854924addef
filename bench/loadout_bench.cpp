#include <benchmark/benchmark.h>

#include <string>

#include "weapons/Loadout.h"
#include "weapons/WeaponTable.h"

namespace {

void PriceLoadout(benchmark::State& state, const std::string& message) {
  weapons::InitWeaponTable();
  for (auto _ : state) benchmark::DoNotOptimize(weapons::ParseLoadout(message.c_str()));
}

std::string FullLoadout() {
  std::string message = "WPD P 1";
  for (int group = 0; group < 10; ++group) {
    message += " W";
    for (int entry = 0; entry < 8; ++entry) message += " 20";
  }
  return message + " T";
}

BENCHMARK_CAPTURE(PriceLoadout, Typical, std::string("WPD P 1 W 2 15 W 19 0 W 3 T"));
BENCHMARK_CAPTURE(PriceLoadout, TenFullGroups, FullLoadout());

}  // namespace
