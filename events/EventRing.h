#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace events {

// The last few thousand events for the admin API, each a JSON object
// composed when it happened, numbered from 1 on. The oldest go when the ring
// is full or its texts pass kMaxBytes, so that its memory has a bound
// whatever the players write in their chat.
class EventRing {
 public:
  static constexpr std::size_t kCapacity = 4096;
  static constexpr std::size_t kMaxBytes = 512 * 1024;

  // The number the next event gets.
  std::uint64_t NextSequence() const { return next_; }
  // Keeps one event, numbered NextSequence().
  void Append(std::string json);
  // The oldest event still kept (NextSequence() when there is none).
  std::uint64_t FirstKept() const { return first_; }
  // The event numbered `sequence`, which must be kept.
  const std::string& At(std::uint64_t sequence) const { return events_[(sequence - 1) % kCapacity]; }

 private:
  void DropOldest();

  std::vector<std::string> events_ = std::vector<std::string>(kCapacity);
  std::uint64_t first_ = 1;
  std::uint64_t next_ = 1;
  std::size_t bytes_ = 0;
};

}  // namespace events
