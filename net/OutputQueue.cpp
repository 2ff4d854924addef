#include "net/OutputQueue.h"

#include <cstring>

namespace net {
void OutputQueue::Append(const char* bytes, std::size_t length) {
  if (end_ + length > capacity_) {
    std::size_t waiting = Size();
    if (waiting + length <= capacity_) {
      // Room enough once what has gone out is moved off the front.
      std::memmove(storage_.get(), storage_.get() + start_, waiting);
    } else {
      std::size_t capacity = capacity_ > 0 ? capacity_ : kFirstCapacity;
      while (capacity < waiting + length) capacity *= 2;
      std::unique_ptr<char[]> grown(new char[capacity]);  // not zeroed: only appended bytes are read
      if (waiting > 0) std::memcpy(grown.get(), storage_.get() + start_, waiting);
      storage_ = std::move(grown);
      capacity_ = capacity;
    }
    start_ = 0;
    end_ = waiting;
  }
  std::memcpy(storage_.get() + end_, bytes, length);
  end_ += length;
}

void OutputQueue::Consume(std::size_t length) {
  start_ += length < Size() ? length : Size();
  if (start_ == end_) start_ = end_ = 0;
}

}  // namespace net
