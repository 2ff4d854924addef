#pragma once
#include <cstdint>
#include <string_view>

namespace load {

// A load message: "LDT", the sender (4 hex digits), the sequence number (8)
// and the send time in nanoseconds (16), then a filler that depends on sender
// and sequence, so that any changed byte shows. The server relays "LDT" like
// any code without a rule.
constexpr int kHeaderSize = 3 + 4 + 8 + 16;
constexpr int kMinMessageSize = 32;

struct LoadMessage {
  uint32_t sender = 0;
  uint32_t sequence = 0;
  uint64_t sentNs = 0;
};

// Writes exactly `size` bytes (no NUL) into `out`.
void EncodeLoadMessage(const LoadMessage& message, int size, char* out);
// True when `text` is exactly what EncodeLoadMessage wrote for its fields at this size.
bool DecodeLoadMessage(std::string_view text, int size, LoadMessage& message);

}  // namespace load
