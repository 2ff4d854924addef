#include <winsock2.h>
#include <windows.h>

#include "platform/Sockets.h"

namespace platform {

static_assert(sizeof(SocketHandle) == sizeof(SOCKET));
static_assert(kInvalidSocket == INVALID_SOCKET);
static_assert(kSocketError == SOCKET_ERROR);
static_assert(kWouldBlock == WSAEWOULDBLOCK);

namespace {
SOCKET Native(SocketHandle socket) { return static_cast<SOCKET>(socket); }
}  // namespace

int WSAStartup() {
  WSADATA data;  // filled by the library, never read
  return ::WSAStartup(MAKEWORD(1, 1), &data);
}

int WSACleanup() { return ::WSACleanup(); }

SocketHandle OpenTcpSocket() {
  SOCKET socket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (socket == INVALID_SOCKET) return kInvalidSocket;
  // Accepted sockets inherit the listener's non-blocking mode.
  u_long on = 1;
  ::ioctlsocket(socket, FIONBIO, &on);
  return static_cast<SocketHandle>(socket);
}

// No address-reuse option: on Windows it would let a second listener take the
// port. A slot's port is free again at once because its connections close
// without lingering.
int BindPort(SocketHandle socket, int port, BindScope scope) {
  if (port < 0 || port > 65535) {
    ::WSASetLastError(WSAEINVAL);
    return kSocketError;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = ::htonl(scope.address);
  return ::bind(Native(socket), reinterpret_cast<sockaddr*>(&address), sizeof address);
}

int ListenSocket(SocketHandle socket, int backlog) { return ::listen(Native(socket), backlog); }

SocketHandle AcceptSocket(SocketHandle listener, std::uint32_t* peerAddress) {
  sockaddr_in peer{};
  int length = sizeof peer;
  SOCKET accepted = ::accept(Native(listener), reinterpret_cast<sockaddr*>(&peer), &length);
  if (accepted == INVALID_SOCKET) return kInvalidSocket;
  *peerAddress = ::ntohl(peer.sin_addr.s_addr);
  BOOL on = TRUE;
  ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return static_cast<SocketHandle>(accepted);
}

int CloseSocket(SocketHandle socket) {
  // SO_DONTLINGER off means linger with the socket's linger time, which is
  // zero unless set: closesocket resets the connection and never waits.
  BOOL dontLinger = FALSE;
  ::setsockopt(Native(socket), SOL_SOCKET, SO_DONTLINGER, reinterpret_cast<const char*>(&dontLinger),
               sizeof dontLinger);
  return ::closesocket(Native(socket));
}

int ReceiveBytes(SocketHandle socket, char* buffer, int length) { return ::recv(Native(socket), buffer, length, 0); }

int SendBytes(SocketHandle socket, const char* data, int length) {
  return ::send(Native(socket), data, length, 0);
}

int ShutdownSend(SocketHandle socket) { return ::shutdown(Native(socket), SD_SEND); }

int WSAGetLastError() { return ::WSAGetLastError(); }

}  // namespace platform
