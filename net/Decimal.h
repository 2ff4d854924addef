#pragma once
#include <cstdint>

// Numbers inside messages: white space skipped, an optional sign, digits up to
// the first other character. No digits gives 0; a value beyond the signed
// 32-bit range saturates rather than wraps.
namespace net {

std::int32_t ParseDecimal(const char* text);

}  // namespace net
