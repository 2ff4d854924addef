#include "LoadCrew.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <thread>

#include "CrewShare.h"

namespace load {
namespace {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Nap() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

// Thread t's share of the players: whole sessions, the first threads one more
// when they do not divide evenly.
std::vector<LoadOptions> Split(const LoadOptions& options) {
  std::vector<LoadOptions> parts;
  int sessions = options.players / options.group;
  int slot = options.firstSlot;
  for (int t = 0; t < options.threads; ++t) {
    LoadOptions part = options;
    int mine = sessions / options.threads + (t < sessions % options.threads ? 1 : 0);
    part.players = mine * options.group;
    part.firstSlot = slot;
    part.serverPid = 0;  // the main thread measures the server
    part.idleS = 0;
    part.jsonOnly = true;
    part.threads = 1;
    part.seed = options.seed + static_cast<uint64_t>(t);
    slot += part.players;
    parts.push_back(part);
  }
  return parts;
}

// The main thread's watch over the capacity mode's steps: the server's CPU at
// each boundary, each step judged once every thread has handed it in.
class StepJudge {
 public:
  StepJudge(const LoadOptions& options, CrewShare& share, RunResult& result)
      : options_(options), share_(share), result_(result), steps_(CapacitySteps(options)),
        cpuAtUs_(static_cast<size_t>(steps_ + 1), -1) {}

  void Look(int64_t fromNs, int64_t nowNs) {
    auto stepNs = static_cast<int64_t>(options_.stepS * 1e9);
    while (boundary_ <= steps_ && nowNs >= fromNs + boundary_ * stepNs) {
      cpuAtUs_[static_cast<size_t>(boundary_++)] = SampleProcess(options_.serverPid).cpuUs;
    }
    std::lock_guard<std::mutex> lock(share_.mutex);
    while (!share_.stop && judged_ < steps_ && boundary_ > judged_ + 1 &&
           share_.steps[static_cast<size_t>(judged_)].handedIn == share_.threads) {
      Judge(share_.steps[static_cast<size_t>(judged_)]);
      ++judged_;
    }
  }

 private:
  void Judge(const StepShare& step) {
    CapacityStep measured;
    measured.rate = StepRate(options_, judged_);
    double seconds = options_.stepS;
    measured.sentPerS = static_cast<double>(step.sent) / seconds;
    measured.owedPerS = measured.sentPerS * (options_.group - 1);
    measured.deliveriesPerS = static_cast<double>(step.latency.Count()) / seconds;
    measured.p50Ns = step.latency.Percentile(0.5);
    measured.p99Ns = step.latency.Percentile(0.99);
    int64_t before = cpuAtUs_[static_cast<size_t>(judged_)];
    int64_t after = cpuAtUs_[static_cast<size_t>(judged_ + 1)];
    if (before >= 0 && after >= 0) measured.serverCpuPercent = static_cast<double>(after - before) / (seconds * 1e4);
    double planned = measured.rate * options_.players;
    std::string end;
    // A stall of the machine can spoil one step; only a second in a row, or
    // a loss, ends the climb.
    bool final = true;
    if (share_.letGo.load() > 0) {
      end = "the server let players go";
    } else if (measured.sentPerS < planned * 0.97) {
      end = "this tool could not offer the step's rate (add --threads or cores): the server held all it was offered";
    } else if (static_cast<double>(measured.p99Ns) > options_.p99BoundMs * 1e6) {
      end = "the p99 passed the bound";
      final = ++missedInRow_ >= 2;
    } else if (measured.deliveriesPerS < measured.owedPerS * 0.999) {
      end = "deliveries came later than the grace of a second, or not at all";
      final = ++missedInRow_ >= 2;
    } else {
      measured.held = true;
      missedInRow_ = 0;
      result_.heldStep = static_cast<int>(result_.steps.size());
    }
    if (!options_.jsonOnly) {
      std::fprintf(stderr, "step %2d: %7.1f msg/s each, offered %9.0f msg/s, %9.0f deliveries/s, p50 %.3f ms, "
                   "p99 %.3f ms, server %.1f%% of a core%s\n",
                   judged_, measured.rate, measured.sentPerS, measured.deliveriesPerS,
                   static_cast<double>(measured.p50Ns) / 1e6, static_cast<double>(measured.p99Ns) / 1e6,
                   measured.serverCpuPercent, measured.held ? "" : final ? "  <- the end" : "  <- missed");
    }
    result_.steps.push_back(measured);
    if (!measured.held && final) {
      result_.capacityEnd = end + (result_.steps.size() >= 2 && !result_.steps[result_.steps.size() - 2].held
                                       ? " (two steps in a row)" : "");
      share_.stop = true;
    } else if (judged_ + 1 == steps_) {
      result_.capacityEnd = "the last step (--max-rate) held";
    }
  }

  const LoadOptions& options_;
  CrewShare& share_;
  RunResult& result_;
  int steps_;
  std::vector<int64_t> cpuAtUs_;
  int boundary_ = 0;
  int judged_ = 0;
  int missedInRow_ = 0;
};

void AddUp(RunResult& total, const RunResult& part) {
  if (total.setupFailure.empty() && !part.setupFailure.empty() && part.setupFailure != "another thread's ramp failed") {
    total.setupFailure = part.setupFailure;
  }
  total.sessions += part.sessions;
  total.sent += part.sent;
  total.deliveries += part.deliveries;
  total.expected += part.expected;
  total.lost += part.lost;
  total.corrupted += part.corrupted;
  total.misrouted += part.misrouted;
  total.outOfOrder += part.outOfOrder;
  total.unexpected += part.unexpected;
  total.disconnected += part.disconnected;
  total.skippedSends += part.skippedSends;
  if (!part.disconnectCauses.empty()) {
    total.disconnectCauses += (total.disconnectCauses.empty() ? "" : "; ") + part.disconnectCauses;
  }
}

}  // namespace

RunResult RunCrew(const LoadOptions& options) {
  RunResult result;
  CrewShare share(options.threads, CapacitySteps(options));
  if (options.serverPid > 0 && !ProcessAlive(options.serverPid)) {
    result.setupFailure = "no process with --server-pid " + std::to_string(options.serverPid);
    return result;
  }
  if (options.serverPid > 0 && options.idleS > 0) {
    int64_t from = NowNs();
    int64_t before = SampleProcess(options.serverPid).cpuUs;
    std::this_thread::sleep_for(std::chrono::duration<double>(options.idleS));
    int64_t after = SampleProcess(options.serverPid).cpuUs;
    if (before >= 0 && after >= 0) {
      result.idleCpuPercent = static_cast<double>(after - before) / (static_cast<double>(NowNs() - from) / 1e3) * 100;
    }
  }
  std::vector<LoadOptions> parts = Split(options);
  std::vector<std::unique_ptr<LoadRun>> runs;
  std::vector<RunResult> found(parts.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < parts.size(); ++t) runs.push_back(std::make_unique<LoadRun>(parts[t], &share, static_cast<int>(t)));
  for (size_t t = 0; t < parts.size(); ++t) threads.emplace_back([&, t] { found[t] = runs[t]->Run(); });

  while (share.ramped.load() < share.threads) Nap();
  bool measured = options.serverPid > 0;
  int64_t from = 0;
  if (!share.rampFailed.load()) {
    int64_t serverBefore = measured ? SampleProcess(options.serverPid).cpuUs : -1;
    int64_t toolBefore = OwnCpuUs();
    from = NowNs() + 20 * 1000000;
    share.trafficStartNs = from;
    StepJudge judge(options, share, result);
    while (share.drained.load() < share.threads) {
      if (options.capacity) judge.Look(from, NowNs());
      Nap();
    }
    if (options.capacity) judge.Look(from, NowNs());
    result.trafficS = static_cast<double>(NowNs() - from) / 1e9;
    result.toolCpuUs = OwnCpuUs() - toolBefore;
    int64_t serverAfter = measured ? SampleProcess(options.serverPid).cpuUs : -1;
    result.serverCpuUs = serverBefore >= 0 && serverAfter >= 0 ? serverAfter - serverBefore : -1;
  }
  if (measured) {
    result.serverMeasured = true;
    result.serverAlive = ProcessAlive(options.serverPid);
    result.peakRssKib = SampleProcess(options.serverPid).peakRssKib;
  }
  share.measured = true;
  for (std::thread& thread : threads) thread.join();

  LatencyHistogram latency;
  for (size_t t = 0; t < parts.size(); ++t) {
    AddUp(result, found[t]);
    latency.Merge(runs[t]->Checker().Latency());
  }
  if (share.rampFailed.load() && result.setupFailure.empty()) result.setupFailure = "a thread's ramp failed";
  result.p50Ns = latency.Percentile(0.5);
  result.p99Ns = latency.Percentile(0.99);
  result.p999Ns = latency.Percentile(0.999);
  result.maxNs = latency.Max();
  return result;
}

}  // namespace load
