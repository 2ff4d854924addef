#include "support/LoopbackClient.h"
#include "support/Deadline.h"
#include "support/Framing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testing_support {
namespace {

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

LoopbackClient::~LoopbackClient() { Close(); }

LoopbackClient::LoopbackClient(LoopbackClient&& other) noexcept
    : fd_(other.fd_), pending_(std::move(other.pending_)) {
  other.fd_ = -1;
}

bool LoopbackClient::Connect(int port, int receiveBufferBytes) {
  return Open("127.0.0.1", port, receiveBufferBytes);
}

bool LoopbackClient::ConnectTo(const char* address, int port) { return Open(address, port, 0); }
bool LoopbackClient::ConnectFrom(const char* source, int port) { return Open("127.0.0.1", port, 0, source); }

bool LoopbackClient::Open(const char* address, int port, int receiveBufferBytes, const char* source) {
  Close();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  if (source != nullptr) {
    sockaddr_in local = LoopbackAddress(0);
    if (::inet_pton(AF_INET, source, &local.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      Close();
      return false;
    }
  }
  if (receiveBufferBytes > 0) {
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
  }
  sockaddr_in peer = LoopbackAddress(port);
  if (::inet_pton(AF_INET, address, &peer.sin_addr) != 1 ||
      ::connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    Close();
    return false;
  }
  return true;
}

bool LoopbackClient::Send(std::string_view text) {
  std::string framed(text);
  framed.push_back('\0');
  return SendRaw(framed);
}

bool LoopbackClient::SendRaw(std::string_view bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> LoopbackClient::Receive(int timeoutMs) {
  Deadline deadline(timeoutMs);
  for (;;) {
    if (auto message = TakeMessage(pending_)) return message;
    if (fd_ < 0) return std::nullopt;
    pollfd waiting{fd_, POLLIN, 0};
    int ready = ::poll(&waiting, 1, deadline.MsLeft());
    if (ready <= 0) return std::nullopt;
    char buffer[4096];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

std::vector<std::string> LoopbackClient::ReceiveAll(int quietMs) {
  std::vector<std::string> messages;
  while (auto message = Receive(quietMs)) messages.push_back(*message);
  return messages;
}

bool LoopbackClient::WaitForClose(int timeoutMs) {
  Deadline deadline(timeoutMs);
  while (fd_ >= 0) {
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, deadline.MsLeft()) <= 0) return false;
    char buffer[4096];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
  }
  return false;
}

std::optional<std::string> LoopbackClient::ReadUntilEnd(int timeoutMs) {
  Deadline deadline(timeoutMs);
  while (fd_ >= 0) {
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, deadline.MsLeft()) <= 0) return std::nullopt;
    char buffer[4096];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      pending_.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    std::string all;
    all.swap(pending_);
    return all;
  }
  return std::nullopt;
}

void LoopbackClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pending_.clear();
}

bool ConnectWhileStarting(LoopbackClient& client, int port) {
  for (int i = 0; i < 100; ++i) {
    if (client.Connect(port)) return true;
    usleep(50000);
  }
  return false;
}

void LoopbackClient::Reset() {
  if (fd_ >= 0) {
    linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  Close();
}

int FindFreeBasePort(int count) {
  // Start from a place that depends on the process, so that test processes
  // running side by side rarely try the same ports. Below 32768, where the
  // system picks the local ports of outgoing connections: a test client of
  // another process must never take a port found free here.
  int start = 20000 + static_cast<int>(::getpid() % 500) * 24;
  for (int attempt = 0; attempt < 200; ++attempt) {
    int base = 20000 + (start - 20000 + attempt * 24) % 12000;
    std::vector<int> held;
    bool free = true;
    for (int i = 0; i < count && free; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int on = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(base + i));
      address.sin_addr.s_addr = htonl(INADDR_ANY);
      free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      held.push_back(fd);
    }
    for (int fd : held) ::close(fd);
    if (free) return base;
  }
  return -1;
}

}  // namespace testing_support
