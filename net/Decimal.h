#pragma once
#include <cstdint>

// Numbers inside messages and settings: white space skipped, an optional sign,
// digits up to the first other character. No digits gives 0; a value beyond
// the signed 32-bit range saturates rather than wraps.
namespace net {

struct DecimalRead {
  std::int32_t value = 0;
  bool hasDigits = false;
  const char* end = nullptr;  // first character after the number
};

DecimalRead ReadDecimal(const char* text);

inline std::int32_t ParseDecimal(const char* text) { return ReadDecimal(text).value; }

}  // namespace net
