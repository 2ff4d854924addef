#pragma once
// The client side of a loopback connection, for the fuzz targets that drive
// the real connection code through real sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "net/ClientConnection.h"

namespace fuzzing {

// Opens the connection's listener on a free loopback port: the port, or -1.
// Where the search starts depends on the process, so that fuzzers running side
// by side rarely try the same ports.
inline int ListenOnFreePort(net::ClientConnection& connection) {
  int start = 30000 + static_cast<int>(::getpid() % 2000) * 13;
  for (int attempt = 0; attempt < 2000; ++attempt) {
    int port = 30000 + (start - 30000 + attempt) % 30000;
    if (connection.OpenListener(port, platform::BindScope::LoopbackOnly) == 1) return port;
  }
  return -1;
}

// A non-blocking peer connected to 127.0.0.1:port, or -1. Nagle's delay is
// off, so that each write leaves as its own segment and a split stays a split.
inline int ConnectPeer(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int failure = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    failure = errno;
    if (failure == EINPROGRESS) {
      // libFuzzer's timer signal can land here: wait on, with a bound.
      pollfd writable{fd, POLLOUT, 0};
      int result = 0;
      for (int attempt = 0; attempt < 100 && result == 0; ++attempt) {
        result = ::poll(&writable, 1, 20);
        if (result < 0 && errno == EINTR) result = 0;
      }
      socklen_t length = sizeof failure;
      if (result <= 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) != 0) failure = ETIMEDOUT;
    }
  }
  if (failure != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Writes what the socket takes without waiting: the bytes written, or -1 once
// the connection has failed.
inline long WriteSome(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    ssize_t result = ::send(fd, data + written, size - written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (result <= 0) return result < 0 && errno != EAGAIN && errno != EWOULDBLOCK ? -1 : static_cast<long>(written);
    written += static_cast<std::size_t>(result);
  }
  return static_cast<long>(written);
}

// Ends the connection with a reset. Nothing lingers in TIME_WAIT, not even
// where the server closed first, as long as the peer sent no FIN: a new peer
// that draws the same port later is then never held up by an old connection.
inline void AbortPeer(int& fd) {
  if (fd < 0) return;
  linger noLinger{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
  ::close(fd);
  fd = -1;
}

// Reads and drops whatever waits on the peer's side.
inline void DiscardIncoming(int fd) {
  char scratch[4096];
  while (::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace fuzzing
