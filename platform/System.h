#pragma once
#include <cstdint>

namespace platform {

// The separator of the paths that GetModuleFileNameA returns.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Bit 31 set on a Windows 95-family system; the low byte is the major version.
// Other systems answer as Windows NT does.
std::uint32_t GetVersion();

// Full path of the running executable into buffer; its length, or 0 on
// failure, also when the path does not fit (a cut path names another folder).
std::uint32_t GetModuleFileNameA(char* buffer, std::uint32_t size);

bool SetCurrentDirectoryA(const char* path);

// A pause of ms milliseconds; 0 only gives up the rest of the time slice.
void Sleep(std::uint32_t ms);

// The calling thread's last error code, as the service and installer texts show it.
std::uint32_t GetLastError();
void SetLastError(std::uint32_t code);

}  // namespace platform
