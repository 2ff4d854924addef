#pragma once
#include <cstdint>

// Windows Sockets 1.1 semantics: every call returns at once on a non-blocking
// socket, and a call that would wait fails with kWouldBlock.
namespace platform {

using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle kInvalidSocket = ~SocketHandle{0};
inline constexpr int kSocketError = -1;
inline constexpr int kWouldBlock = 10035;  // WSAEWOULDBLOCK

// Which local address a listener binds to: an IPv4 address in host byte
// order, 0 for every address.
struct BindScope {
  std::uint32_t address = 0;
  static const BindScope AnyAddress;
  static const BindScope LoopbackOnly;
  bool operator==(const BindScope&) const = default;
};
inline constexpr BindScope BindScope::AnyAddress{0};
inline constexpr BindScope BindScope::LoopbackOnly{0x7F000001u};

int WSAStartup();  // 0 on success
int WSACleanup();  // 0 on success

// A TCP socket in non-blocking mode from the start, or kInvalidSocket.
SocketHandle OpenTcpSocket();
// kSocketError on failure. The port can be bound again at once after a close,
// while old connections still wait out their TIME_WAIT.
int BindPort(SocketHandle socket, int port, BindScope scope);
int ListenSocket(SocketHandle socket, int backlog);
// A waiting connection, non-blocking and with Nagle's delay off (a relayed
// message goes out at once), or kInvalidSocket when none waits or on failure.
// *peerAddress: the peer's IPv4 address, in host byte order.
SocketHandle AcceptSocket(SocketHandle listener, std::uint32_t* peerAddress);
// Closes without waiting for the peer: 0; kSocketError when the close failed
// and the handle is still open (Windows); kClosedWithError when it failed but
// the handle is gone all the same (Linux: close() always releases it, so a
// retry could close a descriptor that another thread has just been given).
inline constexpr int kClosedWithError = -2;
int CloseSocket(SocketHandle socket);
// Byte count, 0 when the peer has closed and nothing is left, or kSocketError.
int ReceiveBytes(SocketHandle socket, char* buffer, int length);
// Bytes taken, or kSocketError. A peer that has gone never ends the process.
int SendBytes(SocketHandle socket, const char* data, int length);
// Ends our direction of the connection: the peer reads the end of the stream
// after the bytes already sent, which a close without lingering might lose.
int ShutdownSend(SocketHandle socket);
int WSAGetLastError();

}  // namespace platform
