#pragma once
#include <cstdint>
#include <vector>

#include "HostileKind.h"
#include "HostilePeer.h"
#include "LinuxNet.h"
#include "LoadOptions.h"

namespace load {

// What the hostile peers did and what the server did to them.
struct HostileCounts {
  uint64_t made[kHostileKindCount] = {};       // connections begun, by kind
  uint64_t connected[kHostileKindCount] = {};  // of them, the ones the slot took
  uint64_t refused = 0;         // the slot was not listening (yet)
  uint64_t formed = 0;          // hostile peers the server put into a session
  uint64_t closedByServer = 0;
  uint64_t ruleDrops = 0;       // outdated players the server dropped at their "DEF"
  uint64_t silentTimeouts = 0;  // silent peers the server dropped at its idle limit
  uint64_t notDropped = 0;      // silent peers still connected after 50 s: a fault
  uint64_t closedAtEnd = 0;     // still connected when the settle time ran out
  uint64_t noFreeSlot = 0;      // starts skipped because every hostile slot was taken
  int peakActive = 0;

  uint64_t Made() const;
};

// The hostile peers of the chaos mode: one at a time on each slot of their
// own range, started at a steady rate with a kind drawn at random.
class HostileCrowd {
 public:
  static constexpr uint64_t kTagBase = uint64_t{1} << 36;

  HostileCrowd(const LoadOptions& options, uint32_t address);
  void Begin(int64_t nowNs);
  void StopStarting() { starting_ = false; }
  void Tick(net::Poller& poller, int64_t nowNs);
  // False when the tag is not one of the crowd's.
  bool OnEvent(net::Poller& poller, const net::Event& event, char* scratch, size_t scratchSize, int64_t nowNs);
  // Closes every peer still connected.
  void EndAll(net::Poller& poller, int64_t nowNs);
  int Active() const { return active_; }
  const HostileCounts& Counts() const { return counts_; }

 private:
  void StartOne(net::Poller& poller, int64_t nowNs);
  int FreeSlot(int64_t nowNs);
  HostileKind DrawKind();
  // Counts the peer's end once it has ended.
  void Account(int index, int64_t nowNs);

  LoadOptions options_;
  uint32_t address_;
  Random random_;
  std::vector<HostilePeer> peers_;     // one for each hostile slot
  std::vector<int64_t> reusableAtNs_;  // the server needs a moment to listen again
  std::vector<bool> counted_;
  std::vector<HostileKind> kinds_;
  bool starting_ = false;
  int64_t beginNs_ = 0;
  uint64_t started_ = 0;
  int64_t nextSweepNs_ = 0;
  int active_ = 0;
  int silentActive_ = 0;
  HostileCounts counts_;
};

}  // namespace load
