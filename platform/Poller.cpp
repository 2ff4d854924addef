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

void Poller::SendEach(SendJob* jobs, int count) {
  for (int i = 0; i < count; ++i) {
    SendJob& job = jobs[i];
    job.result = SendBytes(job.socket, job.data, job.length);
    job.error = job.result == kSocketError ? WSAGetLastError() : 0;
    if (job.error == kWouldBlock) job.result = job.error = 0;
  }
}

}  // namespace platform
