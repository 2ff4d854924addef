#include "Connection.h"

namespace load {

bool Connection::Connect(net::Poller& poller, uint32_t address, int port, uint64_t tag) {
  fd_ = net::StartConnect(address, port);
  if (fd_ < 0) return false;
  tag_ = tag;
  tailLength_ = 0;
  outLength_ = 0;
  watchingWrites_ = true;
  if (!poller.Add(fd_, tag_, true)) {
    net::Close(fd_);
    fd_ = -1;
    return false;
  }
  state_ = LinkState::Connecting;
  return true;
}

int Connection::FinishConnect(net::Poller& poller) {
  int error = net::ConnectError(fd_);
  if (error != 0) {
    Close(poller);
    return error;
  }
  state_ = LinkState::Open;
  WatchWrites(poller, false);
  return 0;
}

void Connection::WatchWrites(net::Poller& poller, bool want) {
  if (want == watchingWrites_) return;
  watchingWrites_ = want;
  poller.Change(fd_, tag_, true, want);
}

bool Connection::Send(net::Poller& poller, const char* data, size_t length) {
  if (state_ != LinkState::Open || outLength_ + length > kOutCapacity) return false;
  size_t sent = 0;
  if (outLength_ == 0) {
    long n = net::SendSome(fd_, data, length);
    if (n < 0) return true;  // the failure shows at the next read
    sent = static_cast<size_t>(n);
  }
  if (sent < length) {
    std::memcpy(out_ + outLength_, data + sent, length - sent);
    outLength_ = static_cast<uint16_t>(outLength_ + length - sent);
    WatchWrites(poller, true);
  }
  return true;
}

bool Connection::Flush(net::Poller& poller) {
  if (outLength_ > 0) {
    long n = net::SendSome(fd_, out_, outLength_);
    if (n < 0) return false;
    std::memmove(out_, out_ + n, outLength_ - static_cast<size_t>(n));
    outLength_ = static_cast<uint16_t>(outLength_ - n);
  }
  WatchWrites(poller, outLength_ > 0);
  return true;
}

void Connection::Close(net::Poller& poller) {
  if (fd_ >= 0) {
    poller.Remove(fd_);
    net::Close(fd_);
  }
  fd_ = -1;
  state_ = LinkState::Closed;
  watchingWrites_ = false;
}

void Connection::Abort(net::Poller& poller) {
  if (fd_ >= 0) {
    poller.Remove(fd_);
    net::CloseWithReset(fd_);
  }
  fd_ = -1;
  state_ = LinkState::Closed;
  watchingWrites_ = false;
}

}  // namespace load
