#include "net/SocketEndpoint.h"

#include <cstdio>
#include <cstdlib>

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

platform::SocketHandle SocketEndpoint::TakeWaitingPeer(std::uint32_t* address) {
  if (!IsValid() || connected) return platform::kInvalidSocket;
  return platform::AcceptSocket(socketHandle, address);
}

int SocketEndpoint::Adopt(platform::SocketHandle peer, std::uint32_t address) {
  if (platform::CloseSocket(socketHandle) == platform::kSocketError) {
    // The listener stays; the peer is turned away rather than left dangling.
    TurnAway(peer);
    return -1;
  }
  socketHandle = peer;
  peerAddress = address;
  connected = 1;
  return 1;
}

void SocketEndpoint::TakeOver(platform::SocketHandle socket, bool connection, std::uint32_t address) {
  socketHandle = socket;
  connected = connection ? 1 : 0;
  peerAddress = address;
}

void SocketEndpoint::TurnAway(platform::SocketHandle peer) { platform::CloseSocket(peer); }

void SocketEndpoint::Close() {
  for (int attempt = 1; IsValid(); ++attempt) {
    int result = platform::CloseSocket(socketHandle);
    if (result == 0) {
      socketHandle = platform::kInvalidSocket;
      break;
    }
    std::printf("Cannot close socket.");
    // Where a failed close releases the handle anyway, trying again could
    // close somebody else's.
    if (result == platform::kClosedWithError || attempt >= kCloseAttempts) socketHandle = platform::kInvalidSocket;
  }
  connected = 0;
}

int SocketEndpoint::Read(char* buffer, int capacity) {
  if (!connected) return -1;
  int taken = platform::ReceiveBytes(socketHandle, buffer, capacity);
  if (taken == 0) return kPeerClosed;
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
