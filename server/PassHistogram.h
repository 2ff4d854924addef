#pragma once
#include <cstddef>
#include <cstdint>

namespace server {

// How long the main loop's passes took, in the buckets the metrics show.
struct PassHistogram {
  static constexpr std::size_t kBucketCount = 9;
  // Upper bounds in microseconds, and as the metrics name them in seconds.
  static constexpr std::uint64_t kBoundsUs[kBucketCount] = {100,   500,    1000,   5000,   10000,
                                                             50000, 100000, 500000, 1000000};
  static constexpr const char* kBoundNames[kBucketCount] = {"0.0001", "0.0005", "0.001", "0.005", "0.01",
                                                             "0.05",   "0.1",    "0.5",   "1"};

  // Passes that took at most each bound, cumulative as the format wants them.
  std::uint64_t atMost[kBucketCount] = {};
  std::uint64_t count = 0;
  std::uint64_t sumUs = 0;

  void Observe(std::uint64_t us) {
    for (std::size_t i = 0; i < kBucketCount; ++i) atMost[i] += us <= kBoundsUs[i] ? 1 : 0;
    ++count;
    sumUs += us;
  }
  bool operator==(const PassHistogram&) const = default;
};

}  // namespace server
