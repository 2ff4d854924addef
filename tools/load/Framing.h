#pragma once
#include <cstddef>
#include <cstring>
#include <string_view>

namespace load {

// Hands each NUL-ended message in `data` to `onMessage` (without its NUL) and
// returns the bytes taken; the rest is the start of a message still coming.
template <typename OnMessage>
size_t SplitMessages(const char* data, size_t length, OnMessage&& onMessage) {
  size_t start = 0;
  while (start < length) {
    const void* end = std::memchr(data + start, '\0', length - start);
    if (end == nullptr) break;
    size_t stop = static_cast<size_t>(static_cast<const char*>(end) - data);
    onMessage(std::string_view(data + start, stop - start));
    start = stop + 1;
  }
  return start;
}

}  // namespace load
