#include "platform/System.h"

#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace platform {

void KeepHeapSmall() {
  // A fixed threshold also stops glibc from raising it after the first large
  // free, which would keep every later answer of the admin API in the heap.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  mallopt(M_ARENA_MAX, 1);
}

// Linux has a service manager, as Windows NT has: report an NT version so that
// console mode is never chosen by itself.
std::uint32_t GetVersion() { return 0x00000006u; }

std::uint32_t GetModuleFileNameA(char* buffer, std::uint32_t size) {
  if (size == 0) return 0;
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0) return 0;
  // A cut path names another folder: report it as the failure it is.
  if (static_cast<std::size_t>(length) >= size) {
    buffer[0] = '\0';
    errno = ENAMETOOLONG;
    return 0;
  }
  std::memcpy(buffer, path, static_cast<std::size_t>(length));
  buffer[length] = '\0';
  return static_cast<std::uint32_t>(length);
}

bool SetCurrentDirectoryA(const char* path) { return path[0] != '\0' && chdir(path) == 0; }

std::uint32_t GetCurrentDirectoryA(std::uint32_t size, char* buffer) {
  if (size == 0 || getcwd(buffer, size) == nullptr) return 0;
  return static_cast<std::uint32_t>(std::strlen(buffer));
}

std::uint32_t ReadLinkTarget(const char* path, char* buffer, std::uint32_t size) {
  if (size == 0) return 0;
  ssize_t length = readlink(path, buffer, size);
  if (length <= 0 || static_cast<std::size_t>(length) >= size) return 0;
  buffer[length] = '\0';
  return static_cast<std::uint32_t>(length);
}

bool WriteUnbuffered(std::FILE* file, const char* data, std::size_t size) {
  int fd = fileno(file);
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

void Sleep(std::uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  timespec rest{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&rest, &rest) == -1 && errno == EINTR) {
  }
}

std::uint32_t GetLastError() { return static_cast<std::uint32_t>(errno); }
void SetLastError(std::uint32_t code) { errno = static_cast<int>(code); }

}  // namespace platform
