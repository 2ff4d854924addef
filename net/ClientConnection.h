#pragma once
#include <cstdint>

#include "net/SocketEndpoint.h"
#include "platform/Tick.h"

namespace net {

// One TCP port with at most one peer at a time: a client slot, the monitor or
// the reset port. Messages are texts of up to 511 bytes, each ending in NUL.
class ClientConnection {
 public:
  ClientConnection() = default;
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // 1, or -1 when the port cannot be opened (it stays dead until the next reset).
  int OpenListener(int listenPort, platform::BindScope scope = platform::BindScope::AnyAddress);
  // 1 when a client was taken, -1 when none waits or on failure.
  int AcceptClient();
  // -1 failed or closed; 0 nothing whole yet; n: a message of n-1 characters
  // now stands in `message`.
  int ReceiveMessage();
  // The text and its NUL, as one message: its length plus 1, or -1.
  int SendMessage(const char* text);
  // Sends what is left of a message that did not go out whole; true when
  // nothing is left over.
  bool FinishPendingSend();
  // Closes the peer's connection and listens again on the same port.
  void ResetConnection();
  int IsConnected() const { return endpoint.IsConnected(); }
  bool HasPendingSend() const { return pendingLength > 0; }

  int port = 0;
  platform::Tick sessionStamp = 0;  // 0 in the lobby, else its session's createdTick
  platform::Tick lastActivityTick = 0;
  char message[kMessageSize] = {};

 private:
  void DropPendingSend() { pendingLength = pendingOffset = 0; }

  SocketEndpoint endpoint;
  platform::BindScope bindScope = platform::BindScope::AnyAddress;
  char receiveBuffer[kMessageSize] = {};
  // The unsent tail of the last message, so that a send that would block never
  // leaves half a message in the peer's stream with the next one glued to it.
  char pendingBytes[kMessageSize] = {};
  int pendingLength = 0;
  int pendingOffset = 0;
};

}  // namespace net
