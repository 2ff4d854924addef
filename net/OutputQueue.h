#pragma once
#include <cstddef>
#include <memory>

namespace net {

// What a connection's output queue may hold unless set otherwise: seconds of
// a busy twelve-player session, far beyond a client that only stutters.
inline constexpr int kDefaultSendQueueLimit = 256 * 1024;

// Bytes that a peer's socket could not take yet, in the order they were sent.
// The storage is made on the first append and grows as needed; the owner
// bounds it.
class OutputQueue {
 public:
  std::size_t Size() const { return end_ - start_; }
  bool IsEmpty() const { return end_ == start_; }
  void Append(const char* bytes, std::size_t length);
  // The oldest bytes, Size() of them side by side.
  const char* Front() const { return storage_.get() + start_; }
  void Consume(std::size_t length);
  // It grew past its first storage: a peer fell behind.
  bool HasGrown() const { return capacity_ > kFirstCapacity; }

 private:
  // The first storage: one whole message. Every peer written to in a turn
  // holds a queue until the turn's flush, so it starts small; one that falls
  // behind grows it by doubling.
  static constexpr std::size_t kFirstCapacity = 512;

  std::unique_ptr<char[]> storage_;
  std::size_t capacity_ = 0;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

}  // namespace net
