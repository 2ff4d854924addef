#include <windows.h>

#include "platform/System.h"

namespace platform {

std::uint32_t GetVersion() { return ::GetVersion(); }

std::uint32_t GetModuleFileNameA(char* buffer, std::uint32_t size) {
  return ::GetModuleFileNameA(nullptr, buffer, size);
}

bool SetCurrentDirectoryA(const char* path) { return ::SetCurrentDirectoryA(path) != FALSE; }

void Sleep(std::uint32_t ms) { ::SleepEx(ms, FALSE); }

std::uint32_t GetLastError() { return ::GetLastError(); }
void SetLastError(std::uint32_t code) { ::SetLastError(code); }

}  // namespace platform
