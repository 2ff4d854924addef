#include "net/ClientConnection.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace net {

ClientConnection::~ClientConnection() { StopWatching(); }

void ClientConnection::AttachPoller(platform::Poller* watcher, std::uint32_t token, PendingWrites* writes) {
  poller = watcher;
  pollToken = token;
  pendingWrites = writes;
}

void ClientConnection::DetachPoller() {
  StopWatching();
  poller = nullptr;
  if (listed) pendingWrites->Forget(this);
  listed = false;
  pendingWrites = nullptr;
}

void ClientConnection::SetSendQueueLimit(int bytes) {
  sendQueueLimit = static_cast<std::uint32_t>(bytes > kMessageSize ? bytes : kMessageSize);
}

int ClientConnection::OpenListener(int listenPort, platform::BindScope scope) {
  port = listenPort;
  bindScope = scope;
  ClearInbox();
  ClearSending();
  StopWatching();
  int result = endpoint.Listen(port, scope);
  listening = result == 1;
  readable = false;
  UpdateWatch();
  return result;
}

int ClientConnection::AcceptClient(AdmissionJudge* judge) {
  // Nobody knocked: no call. Every idle slot comes here on every pass, so
  // nothing else is touched either (a listening slot's message is never read).
  if (poller != nullptr && !readable) return -1;
  std::memset(message, 0, sizeof message);
  if (IsConnected()) return -1;
  readable = false;
  std::uint32_t address = 0;
  platform::SocketHandle peer = endpoint.TakeWaitingPeer(&address);
  int result = -1;
  if (peer != platform::kInvalidSocket) {
    if (judge != nullptr && !judge->Admits(address)) {
      // Closing the listener would reset whoever waits behind this one.
      SocketEndpoint::TurnAway(peer);
    } else {
      StopWatching();  // the listener is about to close
      result = endpoint.Adopt(peer, address);
    }
  }
  if (result == 1) {
    listening = false;
    ClearInbox();
    ClearSending();
    lastActivityTick = platform::timeGetTime();
    buffers->traffic = TrafficCounters{};
    buffers->traffic.acceptedTick = buffers->traffic.lastMessageTick = lastActivityTick;
  }
  UpdateWatch();
  return result;
}

int ClientConnection::ReceiveMessage() {
  message[0] = '\0';
  if (!IsConnected() || sendFailed) return -1;
  int length = TakeMessage();
  if (length == 0 && (poller == nullptr || readable)) {
    ReadIntoInbox();
    length = TakeMessage();
  }
  // Taking a message may have made room in a full inbox.
  UpdateWatch();
  if (length > 0) return length;
  if (readFailed) return -1;
  // Whole messages before a close come first; a close in the middle of a
  // message is silence, not a failure.
  if (peerClosed && inboxStart == inboxEnd) return -1;
  return 0;
}

void ClientConnection::ClearInbox() {
  inboxStart = inboxEnd = 0;
  peerClosed = readFailed = silenced = false;
}

// The first message in the inbox into `message`: its length with the NUL, or
// 0 when no whole message is there.
int ClientConnection::TakeMessage() {
  if (silenced) return 0;
  int waiting = inboxEnd - inboxStart;
  int scan = waiting < kMessageSize ? waiting : kMessageSize;
  const char* start = inbox + inboxStart;
  const void* nul = std::memchr(start, '\0', static_cast<std::size_t>(scan));
  if (nul == nullptr) {
    if (waiting >= kMessageSize) silenced = true;
    return 0;
  }
  int length = static_cast<int>(static_cast<const char*>(nul) - start) + 1;
  std::memcpy(message, start, static_cast<std::size_t>(length));
  TrafficCounters& traffic = buffers->traffic;
  ++traffic.messagesIn;
  traffic.bytesIn += static_cast<std::uint64_t>(length);
  traffic.lastMessageTick = platform::timeGetTime();
  inboxStart += length;
  if (inboxStart == inboxEnd) inboxStart = inboxEnd = 0;
  return length;
}

// One read into the free end of the inbox.
void ClientConnection::ReadIntoInbox() {
  readable = false;
  if (silenced || peerClosed || readFailed) return;
  if (inboxStart > 0) {
    // What is left is the start of one message: move it to the front.
    std::memmove(inbox, inbox + inboxStart, static_cast<std::size_t>(inboxEnd - inboxStart));
    inboxEnd -= inboxStart;
    inboxStart = 0;
  }
  if (inboxEnd >= kInboxSize) return;
  int result = endpoint.Read(inbox + inboxEnd, kInboxSize - inboxEnd);
  if (result > 0) {
    inboxEnd += result;
  } else if (result == SocketEndpoint::kPeerClosed) {
    peerClosed = true;
  } else if (result < 0) {
    readFailed = true;
  }
}

bool ClientConnection::HasInputWaiting() const {
  // A failed connection gives nothing but -1 until its owner lets it go.
  if (sendFailed) return false;
  if (readable) return true;
  if (silenced) return false;
  int waiting = inboxEnd - inboxStart;
  int scan = waiting < kMessageSize ? waiting : kMessageSize;
  return std::memchr(inbox + inboxStart, '\0', static_cast<std::size_t>(scan)) != nullptr;
}

void ClientConnection::OnReady(unsigned events) {
  if (events & platform::kWritable) {
    if (pendingWrites != nullptr) {
      ListForTheFlush();
    } else {
      SendQueued();
    }
  }
  if (events & platform::kReadable) readable = true;
  UpdateWatch();
}

int ClientConnection::SendMessage(const char* text) {
  int total = static_cast<int>(std::strlen(text)) + 1;
  if (total > kMessageSize || !IsConnected() || sendFailed) return -1;
  if (pendingWrites != nullptr) return Gather(text, total) ? CountSent(total) : -1;
  // Behind what already waits, so that the order holds.
  if (OutputWaits()) return Enqueue(text, total) ? CountSent(total) : -1;
  int sent = 0;
  while (sent < total) {
    int result = endpoint.Send(text + sent, total - sent);
    if (result < 0) {
      FailSending();
      return -1;
    }
    if (result == 0) return Enqueue(text + sent, total - sent) ? CountSent(total) : -1;
    sent += result;
  }
  return CountSent(total);
}

bool ClientConnection::Enqueue(const char* bytes, int length) {
  if (QueuedBytes() + static_cast<std::size_t>(length) > sendQueueLimit) {
    overflowed = true;
    FailSending();
    return false;
  }
  if (queue == nullptr) queue = std::make_unique<OutputQueue>();
  queue->Append(bytes, static_cast<std::size_t>(length));
  UpdateWatch();
  return true;
}

// Output waits for the turn's flush. Behind bytes that the socket left at an
// earlier flush it waits for room, held to the limit at once; the turn's own
// bytes are held to it at the flush, by what the socket leaves over, as a
// send of each message at once would have been.
bool ClientConnection::Gather(const char* bytes, int length) {
  if (!listed && OutputWaits()) return Enqueue(bytes, length);
  if (queue == nullptr) queue = std::make_unique<OutputQueue>();
  queue->Append(bytes, static_cast<std::size_t>(length));
  ListForTheFlush();
  return true;
}

void ClientConnection::ListForTheFlush() {
  if (listed || !OutputWaits() || sendFailed) return;
  listed = true;
  pendingWrites->Add(this);
  // The flush comes before the next wait: no need to hear of room till then.
  UpdateWatch();
}

bool ClientConnection::TakeTurnWrite(platform::SendJob& job) {
  listed = false;
  if (!IsConnected() || sendFailed || !OutputWaits()) return false;
  job.socket = endpoint.Handle();
  job.data = queue->Front();
  job.length = static_cast<int>(std::min<std::size_t>(queue->Size(), INT_MAX));
  return true;
}

bool ClientConnection::TurnWriteDone(const platform::SendJob& job) {
  if (job.result == platform::kSocketError) {
    FailSending();
    return false;
  }
  queue->Consume(static_cast<std::size_t>(job.result));
  if (queue->IsEmpty()) {
    // A peer that keeps up keeps its first storage, so that a turn allocates
    // nothing; what a slow moment grew goes back.
    if (queue->HasGrown()) queue.reset();
  } else if (queue->Size() > sendQueueLimit) {
    overflowed = true;
    FailSending();
    return false;
  }
  // What the socket left waits for room.
  UpdateWatch();
  return true;
}

void ClientConnection::SendQueued() {
  if (queue == nullptr || sendFailed) return;
  while (!queue->IsEmpty()) {
    int sent = endpoint.Send(queue->Front(), static_cast<int>(queue->Size()));
    if (sent < 0) {
      // A failed peer takes what waited with it; the next receive finds the failure.
      FailSending();
      return;
    }
    if (sent == 0) return;
    queue->Consume(static_cast<std::size_t>(sent));
  }
  // Drained: the memory goes back, a slow moment should not hold it for good.
  queue.reset();
  UpdateWatch();
}

void ClientConnection::FailSending() {
  sendFailed = true;
  queue.reset();
  UpdateWatch();
}

void ClientConnection::ClearSending() {
  queue.reset();
  sendFailed = overflowed = false;
}

unsigned ClientConnection::WantedInterest() const {
  if (!IsConnected()) return listening && !readable ? platform::kReadable : 0;
  // A failed connection waits for its owner to let it go.
  if (sendFailed) return 0;
  unsigned interest = OutputWaits() && !listed ? platform::kWritable : 0;
  // Nothing to learn while a readiness is unserved, a peer has closed or
  // fallen silent, or the inbox is full.
  if (!readable && !peerClosed && !readFailed && !silenced && inboxEnd - inboxStart < kInboxSize) {
    interest |= platform::kReadable;
  }
  return interest;
}

// Tells the poller what this connection waits for now; cheap when nothing
// changed, and the poller passes only net changes on to the system.
void ClientConnection::UpdateWatch() {
  if (poller == nullptr) return;
  platform::SocketHandle handle = endpoint.Handle();
  unsigned wanted = handle != platform::kInvalidSocket ? WantedInterest() : 0;
  if (handle == watchedHandle && wanted == watchedInterest) return;
  if (watchedHandle != handle) StopWatching();
  if (handle == platform::kInvalidSocket) return;
  // Refused (no room left on Windows): tried again at the next change.
  if (!poller->Watch(handle, pollToken, wanted)) return;
  watchedHandle = handle;
  watchedInterest = static_cast<std::uint8_t>(wanted);
}

void ClientConnection::StopWatching() {
  if (watchedHandle == platform::kInvalidSocket) return;
  if (poller != nullptr) poller->Unwatch(watchedHandle);
  watchedHandle = platform::kInvalidSocket;
  watchedInterest = 0;
}

// A message counts as sent once it is on its way, queued or not; its length.
int ClientConnection::CountSent(int bytes) {
  ++buffers->traffic.messagesSentOrQueued;
  buffers->traffic.bytesSentOrQueued += static_cast<std::uint64_t>(bytes);
  return bytes;
}

void ClientConnection::ResetConnection() {
  // Without the batch the turn's messages would have gone out as they were
  // sent: they still do, as far as the socket takes them, before the close.
  if (listed) SendQueued();
  StopWatching();
  endpoint.Close();
  if (!staysClosed) {
    OpenListener(port, bindScope);
    return;
  }
  listening = readable = false;
  ClearInbox();
  ClearSending();
}

void ClientConnection::StopListening() {
  staysClosed = true;
  if (!IsConnected()) ResetConnection();
}

}  // namespace net
