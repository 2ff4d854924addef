#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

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

// The working folder's full path into buffer: its length, or 0 on failure,
// also when it does not fit.
std::uint32_t GetCurrentDirectoryA(std::uint32_t size, char* buffer);

// Where the symbolic link at path points, into buffer: its length, or 0 when
// path is no link or the target does not fit. Always 0 on Windows.
std::uint32_t ReadLinkTarget(const char* path, char* buffer, std::uint32_t size);

// Writes all of data to the file's descriptor, past its stdio buffer and lock,
// waiting as long as the output needs; false when a write fails.
bool WriteUnbuffered(std::FILE* file, const char* data, std::size_t size);

// Asks the allocator to hand large blocks back to the system when they are
// freed and to keep one heap for every thread: a server's memory then follows
// what it holds, not the largest answer it ever composed.
void KeepHeapSmall();

// A pause of ms milliseconds; 0 only gives up the rest of the time slice.
void Sleep(std::uint32_t ms);

// The calling thread's last error code, as the service and installer texts show it.
std::uint32_t GetLastError();
void SetLastError(std::uint32_t code);

}  // namespace platform
