#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Tick.h"

namespace events {

// What the status line counts, as one sample of the history.
struct CounterSample {
  std::int32_t clients = 0;
  std::int32_t lobby = 0;
  std::int32_t sessions = 0;
  bool operator==(const CounterSample&) const = default;
};

// The counters of the last ten minutes, one sample a second, numbered from 1
// on, so that a status page opened late still draws them. A fixed ring: its
// memory is the same whatever runs.
class CounterHistory {
 public:
  static constexpr std::size_t kCapacity = 600;
  static constexpr std::uint32_t kIntervalMs = 1000;

  // Called on every pass: keeps one sample for each whole second since the
  // last. A pass that came late fills the seconds it missed with what it
  // sees, so that sample numbers stay seconds.
  void Sample(platform::Tick now, const CounterSample& counters);
  // The newest sample's number; 0 before the first.
  std::uint64_t Last() const { return last_; }
  std::uint64_t FirstKept() const { return last_ > kCapacity ? last_ - kCapacity + 1 : 1; }
  // The sample numbered `sequence`, which must be kept.
  const CounterSample& At(std::uint64_t sequence) const { return samples_[(sequence - 1) % kCapacity]; }
  // When the next sample is due.
  platform::Tick Due() const { return due_; }
  // Goes on where another history stopped: `kept` are its samples from
  // FirstKept() to `last`, the newest last (at most kCapacity are kept).
  void Resume(std::uint64_t last, platform::Tick due, const std::vector<CounterSample>& kept);
  bool operator==(const CounterHistory&) const = default;

 private:
  void Keep(const CounterSample& counters);

  std::array<CounterSample, kCapacity> samples_{};
  std::uint64_t last_ = 0;
  platform::Tick due_ = 0;  // when the next sample is due
};

}  // namespace events
