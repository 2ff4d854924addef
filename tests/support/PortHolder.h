#pragma once
// A port taken by another program, as the server finds it: a listener on every
// address. Header-only, for both test executables.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

class PortHolder {
 public:
  // Bound as the server binds: beside an old connection of the port, which
  // another test may have left in TIME_WAIT, or a connection that the server
  // holds on it, but never beside another listener.
  explicit PortHolder(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd_ >= 0 && (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 1) != 0)) {
      Release();
    }
  }
  ~PortHolder() { Release(); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  bool Holds() const { return fd_ >= 0; }
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace testing_support
