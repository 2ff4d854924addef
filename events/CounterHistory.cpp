#include "events/CounterHistory.h"

namespace events {

void CounterHistory::Sample(platform::Tick now, const CounterSample& counters) {
  if (last_ == 0) {
    Keep(counters);
    due_ = now + kIntervalMs;
    return;
  }
  std::uint32_t late = platform::ElapsedMs(now, due_);
  // Before its time the difference wraps past half the counter's range.
  if (late > UINT32_MAX / 2) return;
  std::uint32_t seconds = 1 + late / kIntervalMs;
  // More than the ring holds would only write the same sample over itself.
  std::uint32_t kept = seconds < kCapacity ? seconds : static_cast<std::uint32_t>(kCapacity);
  for (std::uint32_t i = 0; i < kept; ++i) Keep(counters);
  last_ += seconds - kept;
  due_ += seconds * kIntervalMs;
}

void CounterHistory::Resume(std::uint64_t last, platform::Tick due, const std::vector<CounterSample>& kept) {
  std::size_t count = kept.size() < kCapacity ? kept.size() : kCapacity;
  if (count > last) count = static_cast<std::size_t>(last);
  last_ = last - count;
  for (std::size_t i = kept.size() - count; i < kept.size(); ++i) Keep(kept[i]);
  due_ = due;
}

void CounterHistory::Keep(const CounterSample& counters) {
  ++last_;
  samples_[(last_ - 1) % kCapacity] = counters;
}

}  // namespace events
