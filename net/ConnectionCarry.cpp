// A connection's side of a hand-over: what it carries to the new process,
// and how the new process takes it over.
#include <cstring>

#include "net/Carrying.h"
#include "net/ClientConnection.h"

namespace net {

// A field added to the connection's counters is carried here, and in the
// snapshot's connection record.
static_assert(sizeof(TrafficCounters) == 4 * sizeof(std::uint64_t) + 2 * sizeof(platform::Tick),
              "TrafficCounters changed: carry the new field in CarriedFields and the snapshot's record");

template <typename Copy, typename Self, typename Carried>
void ClientConnection::CarriedFields(Copy& copy, Self& self, Carried& carried) {
  copy(self.port, carried.port);
  copy(self.bindScope.address, carried.bindAddress);
  copy.Age(self.lastActivityTick, carried.idleMs);
  auto& traffic = self.buffers->traffic;
  copy(traffic.messagesIn, carried.messagesIn);
  copy(traffic.bytesIn, carried.bytesIn);
  copy(traffic.messagesSentOrQueued, carried.messagesSentOrQueued);
  copy(traffic.bytesSentOrQueued, carried.bytesSentOrQueued);
  copy.Age(traffic.acceptedTick, carried.acceptedAgeMs);
  copy.Age(traffic.lastMessageTick, carried.lastMessageAgeMs);
}

template <typename Copy, typename Self, typename Carried>
void ClientConnection::StreamFields(Copy& copy, Self& self, Carried& carried) {
  copy(self.peerClosed, carried.peerClosed);
  copy(self.readFailed, carried.readFailed);
  copy(self.sendFailed, carried.sendFailed);
  copy(self.overflowed, carried.overflowed);
}

CarriedConnection ClientConnection::Carry(platform::Tick now) const {
  CarriedConnection carried;
  carried.socket = endpoint.Handle();
  if (IsConnected()) {
    carried.kind = CarriedConnection::Kind::Connected;
  } else if (listening && endpoint.IsValid()) {
    carried.kind = CarriedConnection::Kind::Listening;
  } else {
    carried.kind = CarriedConnection::Kind::Dead;
    carried.socket = platform::kInvalidSocket;
  }
  carried.peerAddress = endpoint.PeerAddress();
  Capturing copy{now};
  CarriedFields(copy, *this, carried);
  if (carried.kind == CarriedConnection::Kind::Connected) {
    StreamFields(copy, *this, carried);
    carried.inbox = Unread();
    carried.queued = WaitingOutput();
  }
  return carried;
}

void ClientConnection::TakeOver(const CarriedConnection& carried, platform::Tick now) {
  StopWatching();
  endpoint.Close();
  ClearInbox();
  ClearSending();
  readable = false;
  bool connection = carried.kind == CarriedConnection::Kind::Connected;
  listening = carried.kind == CarriedConnection::Kind::Listening;
  if (carried.kind != CarriedConnection::Kind::Dead) endpoint.TakeOver(carried.socket, connection, carried.peerAddress);
  Restoring copy{now};
  CarriedFields(copy, *this, carried);
  if (connection) {
    StreamFields(copy, *this, carried);
    auto length = static_cast<int>(carried.inbox.size() < sizeof inbox ? carried.inbox.size() : sizeof inbox);
    std::memcpy(inbox, carried.inbox.data(), static_cast<std::size_t>(length));
    inboxEnd = length;
    // What came without a NUL for a whole message's length stays unreadable.
    FindSilence();
    if (!carried.queued.empty() && !sendFailed) {
      queue = std::make_unique<OutputQueue>();
      queue->Append(carried.queued.data(), carried.queued.size());
    }
  }
  UpdateWatch();
}

void ClientConnection::FindSilence() {
  int waiting = inboxEnd - inboxStart;
  int scan = waiting < kMessageSize ? waiting : kMessageSize;
  if (waiting >= kMessageSize && std::memchr(inbox + inboxStart, '\0', static_cast<std::size_t>(scan)) == nullptr) {
    silenced = true;
  }
}

}  // namespace net
