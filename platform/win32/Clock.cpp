#include <windows.h>

#include "platform/Clock.h"

namespace platform {

std::uint64_t MonotonicMicroseconds() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER count;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&count);
  auto ticks = static_cast<std::uint64_t>(count.QuadPart);
  auto perSecond = static_cast<std::uint64_t>(frequency.QuadPart);
  // Whole seconds and the rest apart, so that the product cannot overflow.
  return ticks / perSecond * 1000000u + ticks % perSecond * 1000000u / perSecond;
}

double SystemWallClockSeconds() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  // 100-ns intervals since 1601-01-01; 1970 is 11644473600 s later.
  std::uint64_t intervals = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<double>(intervals) / 1e7 - 11644473600.0;
}

}  // namespace platform
