#include "LoadOptions.h"

#include "HostileKind.h"
#include "LoadMessage.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace load {
namespace {

template <typename Number>
bool ParseNumber(std::string_view text, Number& value) {
  const char* end = text.data() + text.size();
  auto [stop, failure] = std::from_chars(text.data(), end, value);
  return failure == std::errc() && stop == end;
}

std::string Check(const LoadOptions& o) {
  if (o.group < 2 || o.group > kMaxGroup) return "--group must be 2 to 12";
  if (o.players < o.group || o.players % o.group != 0) return "--players must be a multiple of --group";
  if (o.firstSlot < 0 || o.firstSlot + o.players > kMaxPlayers) return "--first-slot plus --players must stay within 1000 slots";
  if (o.basePort < 3 || o.basePort + o.firstSlot + o.players - 1 > 65535) return "--base-port out of range";
  if (o.size < kMinMessageSize || o.size > kMaxText) return "--size must be 32 to 511";
  if (!(o.rate > 0 && o.rate <= 1000)) return "--rate must be above 0 and at most 1000";
  if (!(o.durationS > 0)) return "--duration must be above 0";
  if (!(o.drainS >= 0) || !(o.rampTimeoutS > 0) || !(o.idleS >= 0)) return "--drain, --ramp-timeout and --idle-seconds must not be negative";
  if (!(o.jitter >= 0 && o.jitter < 1)) return "--jitter must be at least 0 and below 1";
  if (o.threads < 1 || o.threads > kMaxThreads || o.threads > o.players / o.group) {
    return "--threads must be 1 to 16, and at most one per session";
  }
  if ((o.threads > 1 || o.capacity) && (o.chaos || o.windowMs > 0 || o.setGroup)) {
    return "--threads and --capacity go with neither --chaos, --window-ms nor --set-group";
  }
  if (o.capacity && (!(o.p99BoundMs > 0) || !(o.stepS >= 1) || !(o.stepFactor > 1) || !(o.maxRate <= 1000))) {
    return "--p99-bound-ms must be above 0, --step-seconds at least 1, --step-factor above 1, --max-rate at most 1000";
  }
  if (o.chaos) {
    if (o.chaosSlots < 1 || o.firstSlot + o.players + o.chaosSlots > kMaxPlayers) {
      return "--chaos-slots must be at least 1, and the players' and hostile slots must stay within 1000";
    }
    if (!(o.chaosRate > 0 && o.chaosRate <= 1000)) return "--chaos-rate must be above 0 and at most 1000";
    if (!(o.settleS >= 0)) return "--settle must not be negative";
  }
  return {};
}

}  // namespace

bool ParseLoadOptions(int argc, const char* const* argv, LoadOptions& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string_view name = argv[i];
    std::string_view value;
    bool inlineValue = false;
    if (size_t equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      inlineValue = true;
    }
    auto flag = [&](bool& target) {
      target = true;
      return !inlineValue;
    };
    auto next = [&]() {
      if (inlineValue) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    bool ok = false;
    if (name == "--set-group") ok = flag(o.setGroup);
    else if (name == "--chaos") ok = flag(o.chaos);
    else if (name == "--json-only" || name == "--quiet") ok = flag(o.jsonOnly);
    else if (name == "--spread") ok = flag(o.spread);
    else if (name == "--capacity") ok = flag(o.capacity);
    else if (!next()) ok = false;
    else if (name == "--host") ok = !value.empty() && (o.host = std::string(value), true);
    else if (name == "--base-port") ok = ParseNumber(value, o.basePort);
    else if (name == "--first-slot") ok = ParseNumber(value, o.firstSlot);
    else if (name == "--players") ok = ParseNumber(value, o.players);
    else if (name == "--group") ok = ParseNumber(value, o.group);
    else if (name == "--rate") ok = ParseNumber(value, o.rate);
    else if (name == "--size") ok = ParseNumber(value, o.size);
    else if (name == "--duration") ok = ParseNumber(value, o.durationS);
    else if (name == "--drain") ok = ParseNumber(value, o.drainS);
    else if (name == "--ramp-timeout") ok = ParseNumber(value, o.rampTimeoutS);
    else if (name == "--idle-seconds") ok = ParseNumber(value, o.idleS);
    else if (name == "--chaos-slots") ok = ParseNumber(value, o.chaosSlots);
    else if (name == "--chaos-rate") ok = ParseNumber(value, o.chaosRate);
    else if (name == "--chaos-kinds") ok = ParseHostileKinds(value, o.chaosKinds);
    else if (name == "--chaos-seed") ok = ParseNumber(value, o.chaosSeed);
    else if (name == "--settle") ok = ParseNumber(value, o.settleS);
    else if (name == "--window-ms") ok = ParseNumber(value, o.windowMs) && o.windowMs >= 0;
    else if (name == "--jitter") ok = ParseNumber(value, o.jitter);
    else if (name == "--seed") ok = ParseNumber(value, o.seed);
    else if (name == "--threads") ok = ParseNumber(value, o.threads);
    else if (name == "--p99-bound-ms") ok = ParseNumber(value, o.p99BoundMs);
    else if (name == "--step-seconds") ok = ParseNumber(value, o.stepS);
    else if (name == "--step-factor") ok = ParseNumber(value, o.stepFactor);
    else if (name == "--max-rate") ok = ParseNumber(value, o.maxRate);
    else if (name == "--server-pid") ok = ParseNumber(value, o.serverPid) && o.serverPid > 0;
    else {
      error = "unknown option " + std::string(name);
      return false;
    }
    if (!ok) {
      error = "bad or missing value for " + std::string(name);
      return false;
    }
  }
  if (o.chaosKinds == 0) o.chaosKinds = kAllHostileKinds;
  error = Check(o);
  return error.empty();
}

int CapacitySteps(const LoadOptions& o) {
  if (!o.capacity) return 0;
  int steps = 1;
  while (StepRate(o, steps) <= o.maxRate * (1 + 1e-9) && steps < 200) ++steps;
  return steps;
}

double StepRate(const LoadOptions& o, int step) { return o.rate * std::pow(o.stepFactor, step); }

const char* LoadUsage() {
  return "usage: pelvorin-load [--host 127.0.0.1] [--base-port 8001] [--first-slot 0]\n"
         "         [--players 8] [--group 4] [--rate 10] [--size 64] [--duration 10]\n"
         "         [--drain 2] [--ramp-timeout 10] [--server-pid PID] [--idle-seconds 3]\n"
         "         [--set-group] [--json-only] [--window-ms MS]\n"
         "         [--spread] [--jitter 0.5] [--seed 1] [--threads 1]\n"
         "       pelvorin-load --capacity [--p99-bound-ms 5] [--step-seconds 3] [--step-factor 1.25]\n"
         "         [--max-rate 1000] [the options above: --rate is the first step's]\n"
         "       pelvorin-load --chaos [--chaos-slots 16] [--chaos-rate 20] [--chaos-kinds LIST]\n"
         "         [--chaos-seed 1] [--settle 60] [the options above]\n";
}

}  // namespace load
