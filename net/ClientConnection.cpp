#include "net/ClientConnection.h"

#include <cstring>

namespace net {

ClientConnection::~ClientConnection() { StopWatching(); }

void ClientConnection::AttachPoller(platform::Poller* watcher, std::uint32_t token) {
  poller = watcher;
  pollToken = token;
}

void ClientConnection::DetachPoller() {
  StopWatching();
  poller = nullptr;
}

int ClientConnection::OpenListener(int listenPort, platform::BindScope scope) {
  port = listenPort;
  bindScope = scope;
  sessionStamp = 0;
  ClearInbox();
  DropPendingSend();
  StopWatching();
  int result = endpoint.Listen(port, scope);
  listening = result == 1;
  readable = false;
  SyncWatch();
  return result;
}

int ClientConnection::AcceptClient() {
  // Nobody knocked: no call. Every idle slot comes here on every pass, so
  // nothing else is touched either (a listening slot's message is never read).
  if (poller != nullptr && !readable) return -1;
  std::memset(message, 0, sizeof message);
  if (IsConnected()) return -1;
  StopWatching();
  int result = endpoint.Accept();
  readable = false;
  if (result == 1) {
    listening = false;
    ClearInbox();
    lastActivityTick = platform::timeGetTime();
    DropPendingSend();
    buffers->traffic = TrafficCounters{};
    buffers->traffic.acceptedTick = buffers->traffic.lastMessageTick = lastActivityTick;
  }
  SyncWatch();
  return result;
}

int ClientConnection::ReceiveMessage() {
  message[0] = '\0';
  if (!IsConnected()) return -1;
  int length = TakeMessage();
  if (length == 0 && (poller == nullptr || readable)) {
    ReadIntoInbox();
    length = TakeMessage();
  }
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
  if (!silenced && !peerClosed && !readFailed) {
    if (inboxStart > 0) {
      // What is left is the start of one message: move it to the front.
      std::memmove(inbox, inbox + inboxStart, static_cast<std::size_t>(inboxEnd - inboxStart));
      inboxEnd -= inboxStart;
      inboxStart = 0;
    }
    if (inboxEnd < kInboxSize) {
      int result = endpoint.Read(inbox + inboxEnd, kInboxSize - inboxEnd);
      if (result > 0) {
        inboxEnd += result;
      } else if (result == SocketEndpoint::kPeerClosed) {
        peerClosed = true;
      } else if (result < 0) {
        readFailed = true;
      }
    }
  }
  SyncWatch();
}

bool ClientConnection::HasInputWaiting() const {
  if (readable) return true;
  if (silenced) return false;
  int waiting = inboxEnd - inboxStart;
  int scan = waiting < kMessageSize ? waiting : kMessageSize;
  return std::memchr(inbox + inboxStart, '\0', static_cast<std::size_t>(scan)) != nullptr;
}

bool ClientConnection::WantsWatch() const {
  if (poller == nullptr || !endpoint.IsValid() || readable) return false;
  if (!IsConnected()) return listening;
  return !peerClosed && !readFailed && !silenced && inboxEnd - inboxStart < kInboxSize;
}

void ClientConnection::SyncWatch() {
  bool wanted = WantsWatch();
  if (wanted && watchedHandle == endpoint.Handle()) return;
  if (!wanted && watchedHandle == platform::kInvalidSocket) return;
  StopWatching();
  if (wanted && poller->Watch(endpoint.Handle(), pollToken)) watchedHandle = endpoint.Handle();
}

void ClientConnection::StopWatching() {
  if (watchedHandle == platform::kInvalidSocket) return;
  if (poller != nullptr) poller->Unwatch(watchedHandle);
  watchedHandle = platform::kInvalidSocket;
}

bool ClientConnection::FinishPendingSend() {
  while (pendingOffset < pendingLength) {
    int sent = endpoint.Send(pendingBytes + pendingOffset, pendingLength - pendingOffset);
    if (sent <= 0) {
      // A failed peer takes its tail with it; the next receive finds the failure.
      if (sent < 0) DropPendingSend();
      return false;
    }
    pendingOffset += sent;
  }
  DropPendingSend();
  return true;
}

int ClientConnection::SendMessage(const char* text) {
  int total = static_cast<int>(std::strlen(text)) + 1;
  if (total > kMessageSize || !IsConnected()) return -1;
  // A message never starts while an earlier one is unfinished: it is refused whole.
  if (!FinishPendingSend()) return -1;
  int sent = 0;
  while (sent < total) {
    int result = endpoint.Send(text + sent, total - sent);
    if (result == 0 && sent > 0) {
      // Keep the rest, to go out before anything else reaches this peer.
      pendingLength = total - sent;
      pendingOffset = 0;
      std::memcpy(pendingBytes, text + sent, static_cast<size_t>(pendingLength));
      CountSent(total);  // its tail goes out before anything else
    }
    if (result <= 0) return -1;
    sent += result;
  }
  CountSent(total);
  return sent;
}

void ClientConnection::CountSent(int bytes) {
  ++buffers->traffic.messagesOut;
  buffers->traffic.bytesOut += static_cast<std::uint64_t>(bytes);
}

void ClientConnection::ResetConnection() {
  StopWatching();
  endpoint.Close();
  OpenListener(port, bindScope);
}

}  // namespace net
