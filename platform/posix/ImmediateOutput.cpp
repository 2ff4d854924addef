#include "platform/ImmediateOutput.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {

ImmediateOutput::ImmediateOutput(std::FILE* file) {
  int fd = file != nullptr ? ::fileno(file) : -1;
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0) return;
  if (S_ISREG(status.st_mode) || (S_ISCHR(status.st_mode) && !::isatty(fd))) {
    handle_ = fd;
  } else if (S_ISSOCK(status.st_mode)) {
    handle_ = fd;
    kind_ = Kind::Send;
  } else if (S_ISFIFO(status.st_mode) || ::isatty(fd)) {
    // Opened anew, the pipe or terminal gets a description of its own, whose
    // O_NONBLOCK the shell and the terminal never see. O_NOCTTY: a daemon's
    // output must not become its controlling terminal.
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    handle_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    ownHandle_ = handle_ >= 0;
  }
}

ImmediateOutput::~ImmediateOutput() {
  if (ownHandle_) ::close(handle_);
}

long ImmediateOutput::Write(const char* data, std::size_t size) {
  if (handle_ < 0) return 0;
  std::size_t written = 0;
  while (written < size) {
    ssize_t n = kind_ == Kind::Send ? ::send(handle_, data + written, size - written, MSG_DONTWAIT | MSG_NOSIGNAL)
                                    : ::write(handle_, data + written, size - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return -1;
  }
  return static_cast<long>(written);
}

}  // namespace platform
