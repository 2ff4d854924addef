#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Framing.h"
#include "LinuxNet.h"

namespace load {

enum class LinkState : uint8_t { Closed, Connecting, Open };

// One non-blocking TCP connection of the tool: the unfinished message being
// received and the bytes not yet sent live inside it, so no message costs an
// allocation.
class Connection {
 public:
  static constexpr size_t kMaxFrame = 512;  // 511 characters and the NUL
  static constexpr size_t kOutCapacity = 4096;

  // Begins the connect; the poller reports the socket writable when it is done.
  bool Connect(net::Poller& poller, uint32_t address, int port, uint64_t tag);
  // After that report: 0 when connected, else the connect's errno (the link is closed).
  int FinishConnect(net::Poller& poller);
  // Queues the bytes and sends what the socket takes now; false, with nothing
  // queued, when they do not fit beside what is still waiting.
  bool Send(net::Poller& poller, const char* data, size_t length);
  // When the socket is writable again; false when the send failed.
  bool Flush(net::Poller& poller);
  // One read into `scratch` (at least twice kMaxFrame); every complete message
  // goes to onMessage. 0 when all is well, -1 when the peer closed or the read
  // failed, -2 when a message ran past 511 characters.
  template <typename OnMessage>
  int Receive(char* scratch, size_t scratchSize, OnMessage&& onMessage);
  void Close(net::Poller& poller);
  // Close that sends a reset.
  void Abort(net::Poller& poller);

  LinkState State() const { return state_; }
  int Fd() const { return fd_; }
  size_t Queued() const { return outLength_; }

 private:
  void WatchWrites(net::Poller& poller, bool want);

  int fd_ = -1;
  uint64_t tag_ = 0;
  LinkState state_ = LinkState::Closed;
  bool watchingWrites_ = false;
  uint16_t tailLength_ = 0;
  uint16_t outLength_ = 0;
  char tail_[kMaxFrame];
  char out_[kOutCapacity];
};

template <typename OnMessage>
int Connection::Receive(char* scratch, size_t scratchSize, OnMessage&& onMessage) {
  std::memcpy(scratch, tail_, tailLength_);
  long n = net::ReceiveSome(fd_, scratch + tailLength_, scratchSize - tailLength_);
  if (n < 0) return -1;
  size_t length = tailLength_ + static_cast<size_t>(n);
  size_t taken = SplitMessages(scratch, length, onMessage);
  size_t rest = length - taken;
  if (rest >= kMaxFrame) return -2;
  std::memcpy(tail_, scratch + taken, rest);
  tailLength_ = static_cast<uint16_t>(rest);
  return 0;
}

}  // namespace load
