#include "SendSchedule.h"

#include <algorithm>

namespace load {
namespace {

bool Later(const auto& a, const auto& b) { return a.atNs > b.atNs; }

}  // namespace

SendSchedule::SendSchedule(int players, bool spread, double jitter, uint64_t seed)
    : players_(players), spread_(spread), jitter_(jitter), random_(seed) {}

void SendSchedule::Start(int64_t fromNs, double rate) {
  SetRate(rate);
  nextNs_ = fromNs;
  carryNs_ = 0;
  turn_ = 0;
  heap_.clear();
  if (!spread_) return;
  std::uniform_real_distribution<double> phase(0, periodNs_);
  for (int p = 0; p < players_; ++p) heap_.push_back({fromNs + static_cast<int64_t>(phase(random_)), p});
  std::make_heap(heap_.begin(), heap_.end(), Later<Due, Due>);
}

void SendSchedule::SetRate(double rate) { periodNs_ = 1e9 / rate; }

double SendSchedule::Gap() {
  if (jitter_ <= 0) return periodNs_;
  std::uniform_real_distribution<double> spread(1 - jitter_, 1 + jitter_);
  return periodNs_ * spread(random_);
}

int SendSchedule::Take() {
  if (!spread_) {
    int player = turn_;
    turn_ = (turn_ + 1) % players_;
    // Fractions of a nanosecond add up over millions of sends.
    carryNs_ += periodNs_ / players_;
    auto whole = static_cast<int64_t>(carryNs_);
    nextNs_ += whole;
    carryNs_ -= static_cast<double>(whole);
    return player;
  }
  std::pop_heap(heap_.begin(), heap_.end(), Later<Due, Due>);
  Due& due = heap_.back();
  int player = due.player;
  due.atNs += static_cast<int64_t>(Gap());
  std::push_heap(heap_.begin(), heap_.end(), Later<Due, Due>);
  return player;
}

}  // namespace load
