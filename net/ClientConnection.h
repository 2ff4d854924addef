#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/OutputQueue.h"
#include "net/PendingWrites.h"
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

// Decides on a newcomer before it takes a port.
class AdmissionJudge {
 public:
  // Whether a peer of this IPv4 address (host byte order) may have the port.
  virtual bool Admits(std::uint32_t address) = 0;

 protected:
  ~AdmissionJudge() = default;
};

// What one connection has carried since its accept, for the operator's view.
struct TrafficCounters {
  std::uint64_t messagesIn = 0;
  std::uint64_t bytesIn = 0;  // NULs included, as on the wire
  // Counted when a message is on its way: sent, or queued for a slow reader.
  std::uint64_t messagesSentOrQueued = 0;
  std::uint64_t bytesSentOrQueued = 0;
  platform::Tick acceptedTick = 0;
  platform::Tick lastMessageTick = 0;  // any message, the keep-alive included

  bool operator==(const TrafficCounters&) const = default;
};

// What a hand-over to a new process carries of one connection: its socket,
// the bytes read and not yet taken, the bytes waiting to go out, its flags,
// and its timers as the time since they were last set.
struct CarriedConnection {
  enum class Kind : std::uint8_t { Dead, Listening, Connected };
  Kind kind = Kind::Dead;
  std::int32_t port = 0;
  std::uint32_t bindAddress = 0;  // BindScope's address
  platform::SocketHandle socket = platform::kInvalidSocket;
  std::uint32_t peerAddress = 0;
  std::uint32_t idleMs = 0;  // since lastActivityTick
  bool peerClosed = false;
  bool readFailed = false;
  bool sendFailed = false;
  bool overflowed = false;
  std::string inbox;   // read, not yet taken as messages
  std::string queued;  // not yet taken by the socket
  std::uint64_t messagesIn = 0;
  std::uint64_t bytesIn = 0;
  std::uint64_t messagesSentOrQueued = 0;
  std::uint64_t bytesSentOrQueued = 0;
  std::uint32_t acceptedAgeMs = 0;
  std::uint32_t lastMessageAgeMs = 0;
};

// One TCP port with at most one peer at a time: a client slot, the monitor or
// the reset port. Messages are texts of up to 511 bytes, each ending in NUL.
//
// Attached to a poller, the connection touches its socket only after the
// poller has found it ready: one accept, or one read into the inbox, per
// readiness. It keeps its own watch: whenever its state changes it tells the
// poller what it waits for (a client on a listener; bytes while its inbox has
// room and nothing read is left unserved; room in the socket while messages
// wait to go out). Without a poller it reads whenever it has no whole message.
//
// Given a batch of pending writes, a connection gathers what it is sent in a
// turn of the loop and lists itself there once; the turn's flush sends it all
// in one write. Without one, each message goes out as it is sent.
class alignas(64) ClientConnection {
 public:
  ClientConnection() = default;
  ~ClientConnection();
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // 1, or -1 when the port cannot be opened (it stays dead until the next reset).
  int OpenListener(int listenPort, platform::BindScope scope = platform::BindScope::AnyAddress);
  // 1 when a client was taken, -1 when none waits or on failure. A client
  // that `judge` does not admit is closed at once and -1 comes back; the
  // listener is left as it is, for whoever waits behind it.
  int AcceptClient(AdmissionJudge* judge = nullptr);
  // -1 failed or closed; 0 nothing whole yet; n: a message of n-1 characters
  // now stands in `message`.
  int ReceiveMessage();
  // The text and its NUL, as one message: its length plus 1, or -1 when the
  // connection has failed. What the socket cannot take at once waits whole,
  // in order, and goes out as the socket drains. A message that would take
  // the queue past its limit is refused: the connection has then failed, and
  // SendQueueOverflowed() tells why. With a batch of pending writes, the
  // message waits for the end of the turn.
  int SendMessage(const char* text);
  // Sends what waits, as far as the socket takes it now.
  void SendQueued();
  // Closes the peer's connection and listens again on the same port (unless
  // the port was told to stop listening).
  void ResetConnection();
  // From now on the port does not listen: a listener closes at once, a
  // peer's connection when it ends. For a server that winds down.
  void StopListening();
  bool StaysClosed() const { return staysClosed; }
  int IsConnected() const { return endpoint.IsConnected(); }
  // AcceptClient may find a client: the poller saw one knock, or there is
  // no poller to ask. Cheap enough for every idle slot on every pass.
  bool MayHaveNewcomer() const { return poller == nullptr || readable; }
  // Not connected and listening: false on a port that could not be opened.
  bool IsListening() const { return listening && !IsConnected(); }
  // The connected peer's IPv4 address, in host byte order.
  std::uint32_t PeerAddress() const { return endpoint.PeerAddress(); }
  // Bytes waiting to go out: gathered for the turn's flush, or left over by
  // the socket.
  std::size_t QueuedBytes() const { return queue != nullptr ? queue->Size() : 0; }
  // The peer read too slowly: its queue would have passed the limit.
  bool SendQueueOverflowed() const { return overflowed; }
  // A send failed, or the queue overflowed: nothing more goes out, and the
  // next receive gives -1.
  bool SendFailed() const { return sendFailed; }
  // At least one whole message, whatever is set.
  void SetSendQueueLimit(int bytes);
  const TrafficCounters& Traffic() const { return buffers->traffic; }
  // What was read from the peer and not yet taken as messages, and what
  // waits to go out to it.
  std::string_view Unread() const { return {inbox + inboxStart, static_cast<std::size_t>(inboxEnd - inboxStart)}; }
  std::string_view WaitingOutput() const { return queue != nullptr ? std::string_view(queue->Front(), queue->Size()) : ""; }
  // The peer has closed its side; a read of its socket failed.
  bool PeerClosed() const { return peerClosed; }
  bool ReadFailed() const { return readFailed; }
  platform::BindScope Scope() const { return bindScope; }

  // The poller reports this connection's socket by `token`; with `writes`,
  // output waits there for the end of the turn. Call once, before
  // OpenListener; a detached connection never touches either again.
  void AttachPoller(platform::Poller* watcher, std::uint32_t token, PendingWrites* writes = nullptr);
  void DetachPoller();
  std::uint32_t PollToken() const { return pollToken; }
  // The poller found the socket ready (platform::kReadable, kWritable).
  // Readable: a client waits, or bytes or a close have come, and the next
  // accept or receive may touch the socket. Writable: what waits goes out now,
  // or with the turn's flush when the connection has pending writes.
  void OnReady(unsigned events);
  // A readiness is unserved, or a whole message waits in the inbox.
  bool HasInputWaiting() const;

  // For a hand-over: everything of this connection, timers as ages at `now`.
  CarriedConnection Carry(platform::Tick now) const;
  // The new process: takes a carried connection over, its socket found to be
  // of the carried kind. Attach the poller first; the watch is set here.
  void TakeOver(const CarriedConnection& carried, platform::Tick now);
  // For the flush of the pending writes: what waits for the peer, as one
  // send; false when nothing is to go (the connection was reset, or failed).
  bool TakeTurnWrite(platform::SendJob& job);
  // What became of it; false when the connection has failed since: the send
  // failed, or what the socket left over passes the queue's limit.
  bool TurnWriteDone(const platform::SendJob& job);

  int port = 0;
  platform::Tick lastActivityTick = 0;

 private:
  // What Carry and TakeOver copy alike, one way or the other (Carrying.h):
  // of every connection, and of a connected one only.
  template <typename Copy, typename Self, typename Carried>
  static void CarriedFields(Copy& copy, Self& self, Carried& carried);
  template <typename Copy, typename Self, typename Carried>
  static void StreamFields(Copy& copy, Self& self, Carried& carried);
  void ClearInbox();
  int TakeMessage();
  void FindSilence();
  void ReadIntoInbox();
  bool Enqueue(const char* bytes, int length);
  bool Gather(const char* bytes, int length);
  bool OutputWaits() const { return queue != nullptr && !queue->IsEmpty(); }
  void ListForTheFlush();
  void FailSending();
  void ClearSending();
  unsigned WantedInterest() const;
  void UpdateWatch();
  void StopWatching();
  int CountSent(int bytes);

  // The buffers live apart from the small fields: the pass looks at every idle
  // slot, and a table of small connections keeps that look to a few pages.
  struct Buffers {
    char message[kMessageSize] = {};
    char inbox[kInboxSize] = {};
    // Here rather than beside the small fields: only a message touches them.
    TrafficCounters traffic;
  };

  SocketEndpoint endpoint;
  // Beside the socket and the flags: of an idle slot the pass reads these
  // alone, from the first cache line of the (aligned) connection.
  platform::Poller* poller = nullptr;
  platform::BindScope bindScope = platform::BindScope::AnyAddress;
  bool listening = false;  // false on a dead port: nothing there to watch
  bool staysClosed = false;
  bool readable = false;
  bool peerClosed = false;
  bool readFailed = false;
  // 512 bytes without a NUL: nothing after them can ever be framed.
  bool silenced = false;
  bool sendFailed = false;  // a send failed, or the queue overflowed
  bool overflowed = false;
  bool listed = false;  // in pendingWrites until its next flush
  std::uint8_t watchedInterest = 0;
  int inboxStart = 0;
  int inboxEnd = 0;
  std::uint32_t sendQueueLimit = kDefaultSendQueueLimit;
  std::uint32_t pollToken = 0;
  platform::SocketHandle watchedHandle = platform::kInvalidSocket;
  PendingWrites* pendingWrites = nullptr;
  // Made when output first waits (for the flush, or for the socket to take
  // it). Drained, it goes, but for the turn's flush that keeps one that never
  // grew.
  std::unique_ptr<OutputQueue> queue;
  std::unique_ptr<Buffers> buffers = std::make_unique<Buffers>();
  char (&inbox)[kInboxSize] = buffers->inbox;

 public:
  // The message taken by the last ReceiveMessage, NUL-terminated.
  char (&message)[kMessageSize] = buffers->message;
};

}  // namespace net
