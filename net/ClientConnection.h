#pragma once
#include <cstdint>
#include <memory>

#include "net/SocketEndpoint.h"
#include "platform/Poller.h"
#include "platform/Tick.h"

namespace net {

// Idle limit of a client, in the lobby and in a session: no "W" for longer
// than this and it is disconnected.
inline constexpr std::uint32_t kIdleLimitMs = 45000;

// Bytes read from a peer and not yet taken as messages. Twice the largest
// message: one read can bring a whole message behind the tail of another.
inline constexpr int kInboxSize = 2 * kMessageSize;

// One TCP port with at most one peer at a time: a client slot, the monitor or
// the reset port. Messages are texts of up to 511 bytes, each ending in NUL.
//
// Attached to a poller, the connection touches its socket only after the
// poller has found it readable: one accept, or one read into the inbox, per
// readiness. Without a poller it reads whenever it has no whole message.
class ClientConnection {
 public:
  ClientConnection() = default;
  ~ClientConnection();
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
  // Not connected and listening: false on a port that could not be opened.
  bool IsListening() const { return listening && !IsConnected(); }
  // The connected peer's IPv4 address, in host byte order.
  std::uint32_t PeerAddress() const { return endpoint.PeerAddress(); }
  bool HasPendingSend() const { return pendingLength > 0; }

  // The poller reports this connection's socket by `token`. Call once,
  // before OpenListener; a detached connection never touches the poller again.
  void AttachPoller(platform::Poller* watcher, std::uint32_t token);
  void DetachPoller();
  // The poller found the socket readable: a client waits, or bytes or a close
  // have come. The next accept or receive may touch the socket.
  void MarkReadable() { readable = true; }
  // A readiness is unserved, or a whole message waits in the inbox.
  bool HasInputWaiting() const;
  // Watches the socket exactly while there is something to learn from it:
  // not while a readiness is still unserved, a peer has closed or fallen
  // silent, or the inbox is full.
  void SyncWatch();

  int port = 0;
  platform::Tick sessionStamp = 0;  // 0 in the lobby, else its session's createdTick
  platform::Tick lastActivityTick = 0;

 private:
  void ClearInbox();
  int TakeMessage();
  void ReadIntoInbox();
  bool WantsWatch() const;
  void StopWatching();
  void DropPendingSend() { pendingLength = pendingOffset = 0; }

  // The buffers live apart from the small fields: the pass looks at every idle
  // slot, and a table of small connections keeps that look to a few pages.
  struct Buffers {
    char message[kMessageSize] = {};
    char inbox[kInboxSize] = {};
    // The unsent tail of the last message, so that a send that would block
    // never leaves half a message in the peer's stream with the next one
    // glued to it.
    char pendingBytes[kMessageSize] = {};
  };

  SocketEndpoint endpoint;
  platform::BindScope bindScope = platform::BindScope::AnyAddress;
  bool listening = false;  // false on a dead port: nothing there to watch
  bool readable = false;
  bool peerClosed = false;
  bool readFailed = false;
  // 512 bytes without a NUL: nothing after them can ever be framed.
  bool silenced = false;
  int inboxStart = 0;
  int inboxEnd = 0;
  int pendingLength = 0;
  int pendingOffset = 0;
  platform::Poller* poller = nullptr;
  std::uint32_t pollToken = 0;
  platform::SocketHandle watchedHandle = platform::kInvalidSocket;
  std::unique_ptr<Buffers> buffers = std::make_unique<Buffers>();
  char (&inbox)[kInboxSize] = buffers->inbox;
  char (&pendingBytes)[kMessageSize] = buffers->pendingBytes;

 public:
  // The message taken by the last ReceiveMessage, NUL-terminated.
  char (&message)[kMessageSize] = buffers->message;
};

}  // namespace net
