#include "LatencyHistogram.h"

#include <bit>
#include <cmath>

namespace load {

// Values below 64 have a bucket each; above, the top 6 bits below the leading
// one choose among 64 buckets of the value's power of two.
int LatencyHistogram::BucketOf(uint64_t ns) {
  if (ns < kSub) return static_cast<int>(ns);
  int shift = static_cast<int>(std::bit_width(ns)) - 1 - kSubBits;
  return (shift + 1) * kSub + static_cast<int>((ns >> shift) - kSub);
}

uint64_t LatencyHistogram::UpperEdge(int bucket) {
  if (bucket < kSub) return static_cast<uint64_t>(bucket);
  int shift = bucket / kSub - 1;
  uint64_t base = static_cast<uint64_t>(bucket % kSub + kSub);
  return ((base + 1) << shift) - 1;
}

void LatencyHistogram::Record(uint64_t ns) {
  ++buckets_[static_cast<size_t>(BucketOf(ns))];
  ++count_;
  if (ns > max_) max_ = ns;
}

void LatencyHistogram::Merge(const LatencyHistogram& other) {
  for (size_t b = 0; b < buckets_.size(); ++b) buckets_[b] += other.buckets_[b];
  count_ += other.count_;
  if (other.max_ > max_) max_ = other.max_;
}

uint64_t LatencyHistogram::Percentile(double q) const {
  if (count_ == 0) return 0;
  uint64_t rank = static_cast<uint64_t>(std::ceil(q * static_cast<double>(count_)));
  if (rank < 1) rank = 1;
  uint64_t seen = 0;
  for (int b = 0; b < kBuckets; ++b) {
    seen += buckets_[static_cast<size_t>(b)];
    if (seen >= rank) return UpperEdge(b) < max_ ? UpperEdge(b) : max_;
  }
  return max_;
}

}  // namespace load
