#include "platform/Poller.h"

#include <vector>

namespace platform {

// Only tests and the fuzz targets wait this way: a buffer per call is fine.
int Poller::Wait(std::uint32_t timeoutMs, std::uint32_t* tokens, int capacity) {
  if (capacity <= 0) return 0;
  std::vector<Readiness> ready(static_cast<std::size_t>(capacity));
  int count = Wait(timeoutMs, ready.data(), capacity);
  for (int i = 0; i < count; ++i) tokens[i] = ready[static_cast<std::size_t>(i)].token;
  return count;
}

}  // namespace platform
