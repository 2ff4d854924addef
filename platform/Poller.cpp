#include "platform/Poller.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/SendInTurn.h"

namespace platform {
namespace {

const char* IoBackendVariable() { return std::getenv("PELVORIN_IO_BACKEND"); }

bool Named(const char* value, IoBackend* backend) {
  if (value == nullptr || *value == '\0' || std::strcmp(value, "auto") == 0) {
    *backend = IoBackend::Auto;
  } else if (std::strcmp(value, "epoll") == 0) {
    *backend = IoBackend::Epoll;
  } else if (std::strcmp(value, "io_uring") == 0) {
    *backend = IoBackend::IoUring;
  } else {
    *backend = IoBackend::Auto;
    return false;
  }
  return true;
}

}  // namespace

IoBackend IoBackendSetting() {
  IoBackend backend;
  Named(IoBackendVariable(), &backend);
  return backend;
}

std::string UnknownIoBackendSetting() {
  IoBackend backend;
  const char* value = IoBackendVariable();
  return Named(value, &backend) ? std::string() : std::string(value);
}

bool Poller::Open() { return Open(IoBackendSetting()); }

// Only tests and the fuzz targets wait this way: a buffer per call is fine.
int Poller::Wait(std::uint32_t timeoutMs, std::uint32_t* tokens, int capacity) {
  if (capacity <= 0) return 0;
  std::vector<Readiness> ready(static_cast<std::size_t>(capacity));
  int count = Wait(timeoutMs, ready.data(), capacity);
  for (int i = 0; i < count; ++i) tokens[i] = ready[static_cast<std::size_t>(i)].token;
  return count;
}

void SendInTurn(SendJob* jobs, int count) {
  for (int i = 0; i < count; ++i) {
    SendJob& job = jobs[i];
    job.result = SendBytes(job.socket, job.data, job.length);
    job.error = job.result == kSocketError ? WSAGetLastError() : 0;
    if (job.error == kWouldBlock) job.result = job.error = 0;
  }
}

}  // namespace platform
