#include "net/Decimal.h"

#include <limits>

namespace net {
namespace {
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

DecimalRead ReadDecimal(const char* text) {
  const char* p = text;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  std::int64_t magnitude = 0;
  DecimalRead result;
  while (IsDigit(*p)) {
    result.hasDigits = true;
    if (magnitude <= kMax + 1) magnitude = magnitude * 10 + (*p - '0');
    ++p;
  }
  if (!result.hasDigits) {
    result.end = text;
    return result;
  }
  std::int64_t value = negative ? -magnitude : magnitude;
  if (value > kMax) value = kMax;
  if (value < kMin) value = kMin;
  result.value = static_cast<std::int32_t>(value);
  result.end = p;
  return result;
}

}  // namespace net
