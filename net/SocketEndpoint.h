#pragma once
#include <cstdint>

#include "platform/Sockets.h"

namespace net {

// Largest message on the wire: up to 511 characters and the NUL that ends it.
inline constexpr int kMessageSize = 512;

// One socket with a connected flag. Every call returns at once: sockets are
// non-blocking from the moment they are made.
class SocketEndpoint {
 public:
  SocketEndpoint();
  ~SocketEndpoint();
  SocketEndpoint(const SocketEndpoint&) = delete;
  SocketEndpoint& operator=(const SocketEndpoint&) = delete;

  int IsValid() const { return socketHandle != platform::kInvalidSocket ? 1 : 0; }
  int IsConnected() const { return connected; }
  platform::SocketHandle Handle() const { return socketHandle; }
  // The IPv4 address (host byte order) of the last peer accepted.
  std::uint32_t PeerAddress() const { return peerAddress; }
  // 1, or -1 when the socket cannot be made, bound or put to listen.
  int Listen(int port, platform::BindScope scope);
  // A waiting peer, taken from the listener, which stays as it is: its
  // handle and address, or kInvalidSocket when none waits.
  platform::SocketHandle TakeWaitingPeer(std::uint32_t* address);
  // The taken peer replaces the listener, which is closed: 1; -1 when the
  // listener cannot be closed (the peer is then turned away).
  int Adopt(platform::SocketHandle peer, std::uint32_t address);
  // Closes a taken peer; the listener is not touched.
  static void TurnAway(platform::SocketHandle peer);
  void Close();
  // A socket handed over from another process: a listener, or a connection
  // to the peer at `address`.
  void TakeOver(platform::SocketHandle socket, bool connection, std::uint32_t address);

  // Read: the peer has closed its side, and everything it sent has been read.
  static constexpr int kPeerClosed = -2;
  // One read of up to `capacity` bytes: their count, 0 when none wait,
  // kPeerClosed, or -1 on failure.
  int Read(char* buffer, int capacity);
  // One send attempt: bytes taken, 0 when it would block, -1 on failure.
  int Send(const char* data, int length);

 private:
  int connected = 0;
  platform::SocketHandle socketHandle = platform::kInvalidSocket;
  std::uint32_t peerAddress = 0;
};

}  // namespace net
