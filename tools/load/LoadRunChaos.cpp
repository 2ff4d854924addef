// The chaos mode: hostile peers beside the checked sessions, then the checks
// that the server came through them whole.
#include <cstdint>

#include "LoadRun.h"
#include "Report.h"

namespace load {
namespace {

constexpr int64_t kMs = 1000000;
// After the settle time, the tool closes what is left and gives the server
// this long to let go of the descriptors.
constexpr int64_t kLastCloseNs = 3000 * kMs;

}  // namespace

// Hostile peers start only now: none can take a player's place in a session,
// and the baseline holds every player's connection.
void LoadRun::BeginChaos() {
  if (!options_.chaos) return;
  result_.chaos.ran = true;
  result_.chaos.serverPid = options_.serverPid;
  if (options_.serverPid > 0) {
    ProcessSample server = SampleProcess(options_.serverPid);
    result_.chaos.fdsBaseline = result_.chaos.fdsPeak = server.openFds;
    result_.chaos.rssStartKib = server.rssKib;
    result_.chaos.listenersBaseline = CountListeningSockets(options_.serverPid);
  }
  crowd_ = std::make_unique<HostileCrowd>(options_, address_);
  nowNs_ = NowNs();
  crowd_->Begin(nowNs_);
  nextChaosSampleNs_ = nowNs_ + 1000 * kMs;
}

void LoadRun::SampleChaos() {
  if (options_.serverPid <= 0 || nowNs_ < nextChaosSampleNs_) return;
  nextChaosSampleNs_ = nowNs_ + 1000 * kMs;
  int64_t fds = SampleProcess(options_.serverPid).openFds;
  if (fds > result_.chaos.fdsPeak) result_.chaos.fdsPeak = fds;
}

// Waits for the hostile peers to end (the silent ones when the server drops
// them), for the server to listen again on every hostile slot (a peer that
// left a message unfinished is let go only at the idle limit) and for its
// descriptors to come back to the baseline; the players keep sending "W"
// meanwhile.
void LoadRun::Settle() {
  if (!crowd_) return;
  crowd_->StopStarting();
  int64_t from = NowNs();
  int64_t until = from + static_cast<int64_t>(options_.settleS * 1e9);
  int64_t nextCheck = 0;
  ChaosResult& chaos = result_.chaos;
  int64_t cpuFromUs = options_.serverPid > 0 ? SampleProcess(options_.serverPid).cpuUs : -1;
  auto back = [&]() {
    if (options_.serverPid <= 0) return true;
    chaos.fdsEnd = SampleProcess(options_.serverPid).openFds;
    chaos.listenersEnd = CountListeningSockets(options_.serverPid);
    return chaos.fdsEnd == chaos.fdsBaseline && chaos.listenersEnd == chaos.listenersBaseline;
  };
  bool settled = false;
  while (!settled && (nowNs_ = NowNs()) < until) {
    if (crowd_->Active() == 0 && nowNs_ >= nextCheck) {
      settled = back();
      nextCheck = nowNs_ + 100 * kMs;
    }
    SendKeepAlives();
    Progress("settle");
    Poll(10);
  }
  if (!settled) {
    crowd_->EndAll(poller_, NowNs());
    int64_t last = NowNs() + kLastCloseNs;
    while (!back() && (nowNs_ = NowNs()) < last) {
      SendKeepAlives();
      Poll(100);
    }
  }
  chaos.hostile = crowd_->Counts();
  chaos.settleS = static_cast<double>(NowNs() - from) / 1e9;
  if (options_.serverPid > 0) {
    ProcessSample server = SampleProcess(options_.serverPid);
    chaos.rssEndKib = server.rssKib;
    if (cpuFromUs >= 0 && server.cpuUs >= 0) chaos.settleCpuUs = server.cpuUs - cpuFromUs;
  }
}

// Once the players have gone: a fresh session of G on their first slots must
// form and relay every message, or the server is not answering any more.
void LoadRun::Probe() {
  if (!crowd_ || !result_.serverAlive) return;
  LoadOptions probe = options_;
  probe.chaos = false;
  probe.players = options_.group;
  probe.rate = 10;
  probe.durationS = 1;
  probe.drainS = 2;
  probe.idleS = 0;
  probe.serverPid = 0;
  probe.setGroup = false;
  probe.jsonOnly = true;
  LoadRun run(probe);
  RunResult found = run.Run();
  result_.chaos.probeRan = true;
  if (!found.setupFailure.empty()) {
    result_.chaos.probeFailure = found.setupFailure;
  } else if (!Passed(found) || found.deliveries == 0) {
    result_.chaos.probeFailure = "its session relayed " + std::to_string(found.deliveries) + " of " +
                                 std::to_string(found.expected) + " messages, " + std::to_string(found.lost) +
                                 " lost, " + std::to_string(found.corrupted) + " corrupted";
  }
}

}  // namespace load
