#pragma once
#include <cstdint>

// Windows Sockets 1.1 semantics: every call returns at once on a non-blocking
// socket, and a call that would wait fails with kWouldBlock.
namespace platform {

using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle kInvalidSocket = ~SocketHandle{0};
inline constexpr int kSocketError = -1;
inline constexpr int kWouldBlock = 10035;  // WSAEWOULDBLOCK

// Which local address a listener binds to.
enum class BindScope { AnyAddress, LoopbackOnly };

int WSAStartup();  // 0 on success
int WSACleanup();  // 0 on success

SocketHandle OpenTcpSocket();  // kInvalidSocket on failure
// kSocketError on failure. The port can be bound again at once after a close,
// while old connections still wait out their TIME_WAIT.
int BindPort(SocketHandle socket, int port, BindScope scope);
int ListenSocket(SocketHandle socket, int backlog);
void SetNonBlocking(SocketHandle socket);
// A waiting connection, in non-blocking mode, or kInvalidSocket when none
// waits or on failure.
SocketHandle AcceptSocket(SocketHandle listener);
// Closes without waiting for the peer; kSocketError on failure.
int CloseSocket(SocketHandle socket);
// Byte count, 0 when the peer has closed and nothing is left, or kSocketError.
int ReceiveBytes(SocketHandle socket, char* buffer, int length, bool peek);
// Bytes taken, or kSocketError. A peer that has gone never ends the process.
int SendBytes(SocketHandle socket, const char* data, int length);
int WSAGetLastError();

}  // namespace platform
