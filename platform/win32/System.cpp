#include <io.h>
#include <windows.h>

#include <climits>

#include "platform/System.h"

namespace platform {

// The Windows heap returns large blocks by itself.
void KeepHeapSmall() {}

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

std::uint32_t GetCurrentDirectoryA(std::uint32_t size, char* buffer) {
  DWORD length = ::GetCurrentDirectoryA(size, buffer);
  return length < size ? length : 0;
}

std::uint32_t ReadLinkTarget(const char*, char* buffer, std::uint32_t size) {
  if (size > 0) buffer[0] = '\0';
  return 0;
}

bool WriteUnbuffered(std::FILE* file, const char* data, std::size_t size) {
  int fd = _fileno(file);
  while (size > 0) {
    unsigned chunk = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
    int written = _write(fd, data, chunk);
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

void Sleep(std::uint32_t ms) { ::SleepEx(ms, FALSE); }

std::uint32_t GetLastError() { return ::GetLastError(); }
void SetLastError(std::uint32_t code) { ::SetLastError(code); }

}  // namespace platform
