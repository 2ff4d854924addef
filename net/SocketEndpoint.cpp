#include "net/SocketEndpoint.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace net {
namespace {
// A close that keeps failing is given up after this many tries, so that the
// endpoint always ends without a socket.
constexpr int kCloseAttempts = 3;
}  // namespace

SocketEndpoint::SocketEndpoint() {
  if (platform::WSAStartup() != 0) std::exit(0);
}

SocketEndpoint::~SocketEndpoint() {
  Close();
  if (platform::WSACleanup() != 0) std::printf("Cannot shutdown socket library.");
}

int SocketEndpoint::Listen(int port, platform::BindScope scope) {
  if (IsValid()) Close();
  socketHandle = platform::OpenTcpSocket();
  if (socketHandle == platform::kInvalidSocket) return -1;
  if (platform::BindPort(socketHandle, port, scope) == platform::kSocketError) return -1;
  if (platform::ListenSocket(socketHandle, 1) == platform::kSocketError) {
    std::printf("\nCouldn't Listen");
    return -1;
  }
  return 1;
}

int SocketEndpoint::Accept() {
  if (!IsValid() || connected) return -1;
  platform::SetNonBlocking(socketHandle);
  platform::SocketHandle accepted = platform::AcceptSocket(socketHandle);
  if (accepted == platform::kInvalidSocket) return -1;
  if (platform::CloseSocket(socketHandle) == platform::kSocketError) {
    // The listener stays; the peer is turned away rather than left dangling.
    platform::CloseSocket(accepted);
    return -1;
  }
  socketHandle = accepted;
  connected = 1;
  return 1;
}

void SocketEndpoint::Close() {
  for (int attempt = 1; IsValid(); ++attempt) {
    if (platform::CloseSocket(socketHandle) != platform::kSocketError) {
      socketHandle = platform::kInvalidSocket;
      break;
    }
    std::printf("Cannot close socket.");
    if (attempt >= kCloseAttempts) socketHandle = platform::kInvalidSocket;
  }
  connected = 0;
}

int SocketEndpoint::Receive(char* buffer) {
  if (!connected) return -1;
  int peeked = platform::ReceiveBytes(socketHandle, buffer, kMessageSize, true);
  if (peeked == 0) return -1;
  if (peeked == platform::kSocketError) return platform::WSAGetLastError() == platform::kWouldBlock ? 0 : -1;
  const void* nul = std::memchr(buffer, '\0', static_cast<size_t>(peeked));
  if (nul == nullptr) return 0;
  int length = static_cast<int>(static_cast<const char*>(nul) - buffer) + 1;
  int taken = platform::ReceiveBytes(socketHandle, buffer, length, false);
  if (taken == 0) return -1;
  if (taken == platform::kSocketError) return platform::WSAGetLastError() == platform::kWouldBlock ? 0 : -1;
  return taken;
}

int SocketEndpoint::Send(const char* data, int length) {
  if (!connected) return -1;
  int sent = platform::SendBytes(socketHandle, data, length);
  if (sent == 0) return -1;
  if (sent == platform::kSocketError) return platform::WSAGetLastError() == platform::kWouldBlock ? 0 : -1;
  return sent;
}

}  // namespace net
