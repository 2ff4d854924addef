#include "events/EventRing.h"

namespace events {

void EventRing::Append(std::string json) {
  if (next_ - first_ == kCapacity) DropOldest();
  bytes_ += json.size();
  events_[(next_ - 1) % kCapacity] = std::move(json);
  ++next_;
  while (bytes_ > kMaxBytes && next_ - first_ > 1) DropOldest();
}

void EventRing::DropOldest() {
  std::string& oldest = events_[(first_ - 1) % kCapacity];
  bytes_ -= oldest.size();
  std::string().swap(oldest);
  ++first_;
}

}  // namespace events
