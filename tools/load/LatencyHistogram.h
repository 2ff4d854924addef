#pragma once
#include <array>
#include <cstdint>

namespace load {

// Latencies in nanoseconds, counted in buckets of about 1.6 % width (64 per
// power of two), so that a run of millions of samples takes fixed memory.
class LatencyHistogram {
 public:
  void Record(uint64_t ns);
  uint64_t Count() const { return count_; }
  uint64_t Max() const { return max_; }
  // The upper edge of the bucket that holds the sample of rank q * count
  // (q from 0 to 1); 0 when empty.
  uint64_t Percentile(double q) const;
  // Adds another's samples, as if they had been recorded here.
  void Merge(const LatencyHistogram& other);

 private:
  static constexpr int kSubBits = 6;
  static constexpr int kSub = 1 << kSubBits;
  static constexpr int kBuckets = kSub * (64 - kSubBits + 1);
  static int BucketOf(uint64_t ns);
  static uint64_t UpperEdge(int bucket);

  std::array<uint64_t, kBuckets> buckets_{};
  uint64_t count_ = 0;
  uint64_t max_ = 0;
};

}  // namespace load
