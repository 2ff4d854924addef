#pragma once
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "platform/Tick.h"

namespace server {

struct ServerState;

// Refusals of one kind (MAX_CLIENTS_PER_ADDRESS, a ban), folded by address:
// a client that reconnects in a loop would otherwise write ten lines a second. The first
// refusal of an address is said; then one line a minute gives the count of
// those since, for as long as they go on.
class RefusalLog {
 public:
  static constexpr std::uint32_t kFoldMs = 60000;
  // Addresses followed at once; refusals of any more are counted together.
  static constexpr std::size_t kMaxAddresses = 1024;

  // True when this refusal is to be said now: the first of its address in a while.
  bool Record(std::uint32_t address, platform::Tick now);
  // Calls say(address, count) for each address whose minute is over with
  // refusals unsaid (address 0 with count: the addresses beyond the limit),
  // and forgets the addresses that went quiet.
  template <typename Say>
  void TakeDue(platform::Tick now, Say&& say);
  bool IsEmpty() const { return entries_.empty() && othersUnsaid_ == 0; }

 private:
  struct Entry {
    platform::Tick since;  // when its last line was written
    std::uint64_t unsaid;  // refusals since
  };
  std::unordered_map<std::uint32_t, Entry> entries_;
  std::uint64_t othersUnsaid_ = 0;
  platform::Tick othersSince_ = 0;
};

// Says or counts a refusal of the client at address on port: the address
// limit's, or a ban's when banned.
void NoteRefusal(ServerState& state, int port, std::uint32_t address, bool banned = false);
// Once a pass: the folded counts whose minute is over.
void ReportFoldedRefusals(ServerState& state);

template <typename Say>
void RefusalLog::TakeDue(platform::Tick now, Say&& say) {
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    if (platform::ElapsedMs(now, entry->second.since) < kFoldMs) {
      ++entry;
      continue;
    }
    if (entry->second.unsaid == 0) {
      entry = entries_.erase(entry);
      continue;
    }
    say(entry->first, entry->second.unsaid);
    entry->second = {now, 0};
    ++entry;
  }
  if (othersUnsaid_ > 0 && platform::ElapsedMs(now, othersSince_) >= kFoldMs) {
    say(0u, othersUnsaid_);
    othersUnsaid_ = 0;
  }
}

}  // namespace server
