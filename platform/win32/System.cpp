#include <windows.h>

#include "platform/System.h"

namespace platform {

std::uint32_t GetVersion() { return ::GetVersion(); }

std::uint32_t GetModuleFileNameA(char* buffer, std::uint32_t size) {
  DWORD length = ::GetModuleFileNameA(nullptr, buffer, size);
  // A cut path names another folder: report it as the failure it is.
  if (length >= size) {
    if (size > 0) buffer[0] = '\0';
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return length;
}

bool SetCurrentDirectoryA(const char* path) { return ::SetCurrentDirectoryA(path) != FALSE; }

void Sleep(std::uint32_t ms) { ::SleepEx(ms, FALSE); }

std::uint32_t GetLastError() { return ::GetLastError(); }
void SetLastError(std::uint32_t code) { ::SetLastError(code); }

}  // namespace platform
