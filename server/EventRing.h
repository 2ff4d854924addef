#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace server {

// The last few thousand events for the admin API, each a JSON object
// composed when it happened, numbered from 1 on. The oldest is overwritten.
class EventRing {
 public:
  static constexpr std::size_t kCapacity = 4096;

  // The number the next event gets.
  std::uint64_t NextSequence() const { return next_; }
  // Keeps one event, numbered NextSequence().
  void Append(std::string json);
  // The oldest event still kept (NextSequence() when there is none).
  std::uint64_t FirstKept() const { return next_ > kCapacity ? next_ - kCapacity : 1; }
  // The event numbered `sequence`, which must be kept.
  const std::string& At(std::uint64_t sequence) const { return events_[(sequence - 1) % kCapacity]; }

 private:
  std::vector<std::string> events_ = std::vector<std::string>(kCapacity);
  std::uint64_t next_ = 1;
};

}  // namespace server
