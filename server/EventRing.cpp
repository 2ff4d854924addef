#include "server/EventRing.h"

namespace server {

void EventRing::Append(std::string json) {
  events_[(next_ - 1) % kCapacity] = std::move(json);
  ++next_;
}

}  // namespace server
