#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "LatencyHistogram.h"

namespace load {

// Checks every load message a player receives: byte-exact, from another
// player of the same session, in each sender's order. Players are numbered
// 0..players-1 and player p belongs to session p / group.
class DeliveryChecker {
 public:
  DeliveryChecker(int players, int group, int size);

  // Counts one message sent by `sender`; returns its sequence number.
  uint32_t CountSend(int sender) { return sent_[static_cast<size_t>(sender)]++; }
  void OnDelivery(int receiver, std::string_view text, uint64_t nowNs);

  uint64_t Sent() const;
  uint64_t Deliveries() const { return deliveries_; }
  uint64_t Corrupted() const { return corrupted_; }
  uint64_t Misrouted() const { return misrouted_; }
  uint64_t OutOfOrder() const { return outOfOrder_; }
  // Deliveries owed by the messages sent so far: one to each other player of
  // the sender's session.
  uint64_t Expected() const;
  // Expected deliveries that have not arrived (late ones count until they do).
  uint64_t Lost() const;
  const LatencyHistogram& Latency() const { return latency_; }
  // Messages sent from `fromNs` until `untilNs` have their latency counted in
  // WindowLatency() too.
  void MarkWindow(uint64_t fromNs, uint64_t untilNs) { windows_.push_back({fromNs, untilNs}); }
  const LatencyHistogram& WindowLatency() const { return windowLatency_; }
  // The capacity mode's steps: `count` of `stepNs` each from `fromNs`; a
  // message's latency is also counted in the step it was sent in.
  void SetSteps(uint64_t fromNs, uint64_t stepNs, int count);
  int StepOf(uint64_t sentNs) const;
  const LatencyHistogram& StepLatency(int step) const { return steps_[static_cast<size_t>(step)]; }

 private:
  size_t PairIndex(int receiver, int sender) const {
    return static_cast<size_t>(receiver) * static_cast<size_t>(group_) + static_cast<size_t>(sender % group_);
  }

  int players_;
  int group_;
  int size_;
  std::vector<uint32_t> sent_;         // per sender
  std::vector<uint32_t> nextSequence_; // per receiver and sender of its session
  std::vector<uint32_t> received_;     // same index: distinct deliveries
  uint64_t deliveries_ = 0;
  uint64_t corrupted_ = 0;
  uint64_t misrouted_ = 0;
  uint64_t outOfOrder_ = 0;
  LatencyHistogram latency_;
  struct Window {
    uint64_t fromNs, untilNs;
  };
  std::vector<Window> windows_;
  LatencyHistogram windowLatency_;
  uint64_t stepsFromNs_ = 0;
  uint64_t stepNs_ = 1;
  std::vector<LatencyHistogram> steps_;
};

}  // namespace load
