#include "events/EventRing.h"

#include <algorithm>
#include <cstdint>

namespace events {

void EventRing::Append(std::uint64_t sequence, std::string json) {
  if (events_.size() == capacity_) DropOldest();
  bytes_ += json.size();
  events_.push_back({sequence, std::move(json)});
  while (bytes_ > maxBytes_ && events_.size() > 1) DropOldest();
}

void EventRing::DropOldest() {
  bytes_ -= events_.front().json.size();
  events_.pop_front();
}

std::size_t EventRing::FirstAfter(std::uint64_t after) const {
  auto first = std::upper_bound(events_.begin(), events_.end(), after,
                                [](std::uint64_t value, const Event& event) { return value < event.sequence; });
  return static_cast<std::size_t>(first - events_.begin());
}

void EventLog::Append(EventKind kind, std::string json) { Ring(kind).Append(next_++, std::move(json)); }

bool EventLog::Resume(EventKind kind, std::uint64_t sequence, std::string json) {
  EventRing& ring = Ring(kind);
  if (sequence == 0 || sequence == UINT64_MAX || (!ring.IsEmpty() && sequence <= ring.LastKept())) return false;
  ring.Append(sequence, std::move(json));
  ResumeNumbering(sequence + 1);
  return true;
}

std::uint64_t EventLog::FirstKept() const {
  std::uint64_t first = next_;
  for (const EventRing& ring : rings_) {
    if (!ring.IsEmpty()) first = std::min(first, ring.FirstKept());
  }
  return first;
}

std::uint64_t EventLog::LastModeration() const {
  std::uint64_t last = 0;
  for (EventKind kind : {EventKind::Moderation, EventKind::BannedRefusal}) {
    const EventRing& ring = rings_[static_cast<std::size_t>(kind)];
    if (!ring.IsEmpty()) last = std::max(last, ring.LastKept());
  }
  return last;
}

bool EventLog::Collect(std::uint64_t after, bool moderationOnly, std::size_t limit,
                       std::vector<const std::string*>& texts) const {
  // A cursor per ring, each at its first event above `after`; the merge
  // takes the lowest number next. Compared, never incremented: an `after`
  // at the top of its range asks for nothing, and gets nothing.
  std::size_t cursors[3];
  for (std::size_t r = 0; r < 3; ++r) {
    bool asked = !moderationOnly || r != static_cast<std::size_t>(EventKind::Activity);
    cursors[r] = asked ? rings_[r].FirstAfter(after) : rings_[r].Size();
  }
  for (;;) {
    const EventRing* next = nullptr;
    std::size_t* at = nullptr;
    for (std::size_t r = 0; r < 3; ++r) {
      if (cursors[r] == rings_[r].Size()) continue;
      if (next == nullptr || rings_[r].SequenceAt(cursors[r]) < next->SequenceAt(*at)) {
        next = &rings_[r];
        at = &cursors[r];
      }
    }
    if (next == nullptr) return false;
    if (texts.size() == limit) return true;
    texts.push_back(&next->TextAt(*at));
    ++*at;
  }
}

}  // namespace events
