#include "DeliveryChecker.h"

#include "LoadMessage.h"

namespace load {

DeliveryChecker::DeliveryChecker(int players, int group, int size)
    : players_(players),
      group_(group),
      size_(size),
      sent_(static_cast<size_t>(players)),
      nextSequence_(static_cast<size_t>(players) * static_cast<size_t>(group)),
      received_(nextSequence_.size()) {}

void DeliveryChecker::OnDelivery(int receiver, std::string_view text, uint64_t nowNs) {
  LoadMessage message;
  if (!DecodeLoadMessage(text, size_, message) || message.sender >= static_cast<uint32_t>(players_) ||
      message.sequence >= sent_[message.sender]) {
    ++corrupted_;
    return;
  }
  int sender = static_cast<int>(message.sender);
  if (sender == receiver || sender / group_ != receiver / group_) {
    ++misrouted_;
    return;
  }
  ++deliveries_;
  uint64_t latency = nowNs > message.sentNs ? nowNs - message.sentNs : 0;
  latency_.Record(latency);
  for (const Window& window : windows_) {
    if (message.sentNs >= window.fromNs && message.sentNs < window.untilNs) {
      windowLatency_.Record(latency);
      break;
    }
  }
  if (int step = StepOf(message.sentNs); step >= 0) steps_[static_cast<size_t>(step)].Record(latency);
  size_t pair = PairIndex(receiver, sender);
  if (message.sequence != nextSequence_[pair]) ++outOfOrder_;
  // An older sequence is a repeat or a late one: it never counts twice.
  if (message.sequence >= nextSequence_[pair]) {
    nextSequence_[pair] = message.sequence + 1;
    ++received_[pair];
  }
}

uint64_t DeliveryChecker::Sent() const {
  uint64_t total = 0;
  for (uint32_t count : sent_) total += count;
  return total;
}

uint64_t DeliveryChecker::Expected() const { return Sent() * static_cast<uint64_t>(group_ - 1); }

uint64_t DeliveryChecker::Lost() const {
  uint64_t lost = 0;
  for (int receiver = 0; receiver < players_; ++receiver) {
    int first = receiver / group_ * group_;
    for (int sender = first; sender < first + group_; ++sender) {
      if (sender == receiver) continue;
      uint32_t sent = sent_[static_cast<size_t>(sender)];
      uint32_t got = received_[PairIndex(receiver, sender)];
      if (sent > got) lost += sent - got;
    }
  }
  return lost;
}

}  // namespace load

namespace load {

void DeliveryChecker::SetSteps(uint64_t fromNs, uint64_t stepNs, int count) {
  stepsFromNs_ = fromNs;
  stepNs_ = stepNs > 0 ? stepNs : 1;
  steps_.assign(static_cast<size_t>(count), LatencyHistogram{});
}

int DeliveryChecker::StepOf(uint64_t sentNs) const {
  if (steps_.empty() || sentNs < stepsFromNs_) return -1;
  uint64_t step = (sentNs - stepsFromNs_) / stepNs_;
  return step < steps_.size() ? static_cast<int>(step) : -1;
}

}  // namespace load
