#pragma once
#include "platform/Sockets.h"

namespace net {

// Largest message on the wire: up to 511 characters and the NUL that ends it.
inline constexpr int kMessageSize = 512;

// One socket with a connected flag. Every call returns at once: the listener
// is switched to non-blocking mode before its first accept, and an accepted
// socket is non-blocking from the start.
class SocketEndpoint {
 public:
  SocketEndpoint();
  ~SocketEndpoint();
  SocketEndpoint(const SocketEndpoint&) = delete;
  SocketEndpoint& operator=(const SocketEndpoint&) = delete;

  int IsValid() const { return socketHandle != platform::kInvalidSocket ? 1 : 0; }
  int IsConnected() const { return connected; }
  // 1, or -1 when the socket cannot be made, bound or put to listen.
  int Listen(int port, platform::BindScope scope);
  // 1 when a waiting peer was taken (the listener is then closed), else -1.
  int Accept();
  void Close();
  // One message with its NUL into a buffer of kMessageSize bytes: its length
  // with the NUL, 0 when no whole message waits, -1 on failure or close.
  int Receive(char* buffer);
  // One send attempt: bytes taken, 0 when it would block, -1 on failure.
  int Send(const char* data, int length);

 private:
  int connected = 0;
  platform::SocketHandle socketHandle = platform::kInvalidSocket;
};

}  // namespace net
