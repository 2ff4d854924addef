#include "support/StandInPort.h"
#include "support/Deadline.h"
#include "support/Framing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace testing_support {
namespace {

int ListenOnFreePort(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd >= 0) ::close(fd);
    port = 0;
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

bool Readable(int fd, int timeoutMs) {
  pollfd waiting{fd, POLLIN, 0};
  return ::poll(&waiting, 1, timeoutMs) > 0;
}

}  // namespace

bool StandInPeer::Send(std::string_view text) {
  std::string framed(text);
  framed.push_back('\0');
  return ::send(fd_, framed.data(), framed.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(framed.size());
}

bool StandInPeer::SendRaw(std::string_view bytes) {
  return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::optional<std::string> StandInPeer::Receive(int timeoutMs) {
  Deadline deadline(timeoutMs);
  for (;;) {
    if (auto message = TakeMessage(pending_)) return message;
    if (!Readable(fd_, deadline.MsLeft())) return std::nullopt;
    char buffer[1024];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

bool StandInPeer::WaitForClose(int timeoutMs) {
  Deadline deadline(timeoutMs);
  while (Readable(fd_, deadline.MsLeft())) {
    char buffer[1024];
    if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
  }
  return false;
}

StandInPort::StandInPort() { listener_ = ListenOnFreePort(port_); }

StandInPort::~StandInPort() {
  Join();
  if (listener_ >= 0) ::close(listener_);
}

void StandInPort::Serve(Script script) {
  thread_ = std::thread([this, script = std::move(script)] {
    if (!Readable(listener_, 5000)) return;
    int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    StandInPeer peer(fd);
    script(peer);
    ::close(fd);
  });
}

void StandInPort::Join() {
  if (thread_.joinable()) thread_.join();
}

bool StandInPort::ConnectionWaiting() const { return Readable(listener_, 0); }

int StandInPort::RefusingPort() {
  int port = 0;
  int fd = ListenOnFreePort(port);
  if (fd >= 0) ::close(fd);
  return port;
}

}  // namespace testing_support
