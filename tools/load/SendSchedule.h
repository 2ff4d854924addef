#pragma once
#include <cstdint>
#include <random>
#include <vector>

namespace load {

// Who sends the next load message, and when. In turns, the players send one
// after another, a session's players back to back, at an even pace. Spread,
// each player keeps its own pace from a phase of its own, every gap drawn
// within +-jitter of the period, so that the players of a session send at
// unrelated moments, as people do.
class SendSchedule {
 public:
  SendSchedule(int players, bool spread, double jitter, uint64_t seed);
  // The first sends from `fromNs` on, at `rate` messages a second per player.
  void Start(int64_t fromNs, double rate);
  // From the next send on; the players keep their phases.
  void SetRate(double rate);
  int64_t NextNs() const { return spread_ ? heap_.front().atNs : nextNs_; }
  // The player whose send is due at NextNs(); its next send is scheduled.
  int Take();

 private:
  struct Due {
    int64_t atNs;
    int player;
  };
  double Gap();

  int players_;
  bool spread_;
  double jitter_;
  std::mt19937_64 random_;
  double periodNs_ = 0;
  // In turns: one clock for everyone, and whose turn it is.
  int64_t nextNs_ = 0;
  double carryNs_ = 0;
  int turn_ = 0;
  std::vector<Due> heap_;  // spread: a min-heap on atNs
};

}  // namespace load
