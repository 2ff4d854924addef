#include "platform/Sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace platform {
namespace {

std::atomic<int> libraryUsers{0};
thread_local int lastSocketError = 0;

int Fd(SocketHandle socket) { return static_cast<int>(socket); }

int Fail() {
  lastSocketError = (errno == EAGAIN || errno == EWOULDBLOCK) ? kWouldBlock : errno;
  return kSocketError;
}

}  // namespace

// Nothing to load on Linux: the library is only a count of its users.
int WSAStartup() {
  ++libraryUsers;
  return 0;
}

int WSACleanup() {
  --libraryUsers;
  return 0;
}

SocketHandle OpenTcpSocket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Fail();
    return kInvalidSocket;
  }
  return static_cast<SocketHandle>(fd);
}

int BindPort(SocketHandle socket, int port, BindScope scope) {
  // Lets a reset slot listen again at once while its old connection sits in
  // TIME_WAIT. On Linux it never lets two listeners share the port.
  int on = 1;
  ::setsockopt(Fd(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (port < 0 || port > 65535) {
    errno = EINVAL;
    return Fail();
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(scope.address);
  if (::bind(Fd(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return Fail();
  return 0;
}

int ListenSocket(SocketHandle socket, int backlog) {
  return ::listen(Fd(socket), backlog) == 0 ? 0 : Fail();
}

SocketHandle AcceptSocket(SocketHandle listener, std::uint32_t* peerAddress) {
  // Linux does not pass the listener's non-blocking mode on to the accepted
  // socket, so ask for it here.
  for (;;) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept4(Fd(listener), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      *peerAddress = ntohl(peer.sin_addr.s_addr);
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return static_cast<SocketHandle>(fd);
    }
    if (errno != EINTR) break;
  }
  Fail();
  return kInvalidSocket;
}

int CloseSocket(SocketHandle socket) {
  // close() on Linux never waits for the peer without SO_LINGER. It must not
  // be retried: the descriptor is gone whatever it reports.
  if (::close(Fd(socket)) == 0 || errno == EINTR) return 0;
  Fail();
  return kClosedWithError;
}

int ReceiveBytes(SocketHandle socket, char* buffer, int length) {
  for (;;) {
    ssize_t n = ::recv(Fd(socket), buffer, static_cast<size_t>(length), 0);
    if (n >= 0) return static_cast<int>(n);
    if (errno != EINTR) return Fail();
  }
}

int SendBytes(SocketHandle socket, const char* data, int length) {
  for (;;) {
    ssize_t n = ::send(Fd(socket), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno != EINTR) return Fail();
  }
}

int ShutdownSend(SocketHandle socket) { return ::shutdown(Fd(socket), SHUT_WR) == 0 ? 0 : Fail(); }

int WSAGetLastError() { return lastSocketError; }

}  // namespace platform
