#include "LoadMessage.h"

#include <cstring>

namespace load {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

void PutHex(uint64_t value, int digits, char* out) {
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = kDigits[value & 0xf];
    value >>= 4;
  }
}

bool GetHex(const char* in, int digits, uint64_t& value) {
  value = 0;
  for (int i = 0; i < digits; ++i) {
    char c = in[i];
    uint64_t nibble;
    if (c >= '0' && c <= '9') nibble = static_cast<uint64_t>(c - '0');
    else if (c >= 'a' && c <= 'f') nibble = static_cast<uint64_t>(c - 'a' + 10);
    else return false;
    value = value << 4 | nibble;
  }
  return true;
}

char FillerByte(const LoadMessage& message, int position) {
  uint32_t mix = message.sender * 7u + message.sequence * 13u + static_cast<uint32_t>(position);
  return static_cast<char>('a' + mix % 26u);
}

}  // namespace

void EncodeLoadMessage(const LoadMessage& message, int size, char* out) {
  std::memcpy(out, "LDT", 3);
  PutHex(message.sender, 4, out + 3);
  PutHex(message.sequence, 8, out + 7);
  PutHex(message.sentNs, 16, out + 15);
  for (int i = kHeaderSize; i < size; ++i) out[i] = FillerByte(message, i);
}

bool DecodeLoadMessage(std::string_view text, int size, LoadMessage& message) {
  if (static_cast<int>(text.size()) != size || text.substr(0, 3) != "LDT") return false;
  uint64_t sender, sequence, sentNs;
  if (!GetHex(text.data() + 3, 4, sender) || !GetHex(text.data() + 7, 8, sequence) ||
      !GetHex(text.data() + 15, 16, sentNs)) {
    return false;
  }
  message = {static_cast<uint32_t>(sender), static_cast<uint32_t>(sequence), sentNs};
  for (int i = kHeaderSize; i < size; ++i) {
    if (text[static_cast<size_t>(i)] != FillerByte(message, i)) return false;
  }
  return true;
}

}  // namespace load
