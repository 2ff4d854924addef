#include "LineClient.h"

#include <algorithm>
#include <chrono>

#include "System.h"

namespace monitor {
namespace {

constexpr int kConnectTimeoutMs = 3000;
// Far beyond the 512 bytes of a message: a peer that sends this much without
// a NUL speaks another protocol.
constexpr size_t kMaxPendingBytes = 4096;

}  // namespace

LineClient::~LineClient() { CloseSocket(fd_); }

bool LineClient::Connect(const std::string& host, int port) {
  Connection connection = ConnectTcp(host, port, kConnectTimeoutMs);
  fd_ = connection.fd;
  refused_ = connection.refused;
  error_ = connection.error;
  return fd_ >= 0;
}

bool LineClient::Send(std::string_view text) {
  std::string framed(text);
  framed.push_back('\0');
  return SendAll(fd_, framed);
}

LineClient::Result LineClient::Receive(std::string& message, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    size_t nul = pending_.find('\0');
    if (nul != std::string::npos) {
      message.assign(pending_, 0, nul);
      pending_.erase(0, nul + 1);
      return Result::Message;
    }
    if (pending_.size() > kMaxPendingBytes) {
      error_ = "the peer sends text that is not NUL-framed messages";
      return Result::Failed;
    }
    int waitMs = -1;
    if (timeoutMs >= 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return Result::Timeout;
      waitMs = static_cast<int>(left);
    }
    switch (ReadSome(fd_, pending_, waitMs, error_)) {
      case ReadStatus::Data:
      case ReadStatus::Timeout:
        break;
      case ReadStatus::Closed:
        return Result::Closed;
      case ReadStatus::Interrupted:
        return Result::Interrupted;
      case ReadStatus::Failed:
        return Result::Failed;
    }
  }
}

}  // namespace monitor
