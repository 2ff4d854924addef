#include "System.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace monitor {
namespace {

volatile sig_atomic_t interrupted = 0;
bool catching = false;
sigset_t waitMask;  // the mask during a wait: the caught signals let through

void OnInterrupt(int) { interrupted = 1; }

// Waits for one event on fd. Returns poll's result; ppoll with the signals
// blocked everywhere else, so a Ctrl+C cannot slip in before the wait starts.
int WaitFor(int fd, short events, int timeoutMs) {
  pollfd waiting{fd, events, 0};
  timespec limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
  return ::ppoll(&waiting, 1, timeoutMs < 0 ? nullptr : &limit, catching ? &waitMask : nullptr);
}

std::string TimeText(const char* format) {
  time_t now = ::time(nullptr);
  tm local{};
  ::localtime_r(&now, &local);
  char text[64];
  size_t length = ::strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}

// One address: 0 connected, else the errno of the failure.
int ConnectOne(const addrinfo& address, int timeoutMs, int& fd) {
  fd = ::socket(address.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  int failure = 0;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    failure = errno;
    if (failure == EINPROGRESS) {
      int ready = WaitFor(fd, POLLOUT, timeoutMs);
      if (ready == 0) {
        failure = ETIMEDOUT;
      } else if (ready < 0) {
        failure = errno;
      } else {
        socklen_t size = sizeof failure;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) failure = errno;
      }
    }
  }
  if (failure != 0) {
    ::close(fd);
    fd = -1;
  }
  return failure;
}

// This machine's loopback: 127.0.0.0/8 or ::1.
bool IsLoopback(const sockaddr& address) {
  if (address.sa_family == AF_INET) {
    return (ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr) >> 24) == 127;
  }
  return address.sa_family == AF_INET6 && IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
}

}  // namespace

Connection ConnectTcp(const std::string& host, int port, int timeoutMs, bool loopbackOnly) {
  Connection result;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addresses = nullptr;
  std::string service = std::to_string(port);
  // One lookup: the address judged is the address connected to, so a name
  // that answers otherwise the second time is never asked twice.
  int lookup = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
  if (lookup != 0) {
    result.error = ::gai_strerror(lookup);
    return result;
  }
  bool allRefused = true;
  bool tried = false;
  for (addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
    if (loopbackOnly && !IsLoopback(*address->ai_addr)) continue;
    tried = true;
    int failure = ConnectOne(*address, timeoutMs, result.fd);
    if (failure == 0) break;
    allRefused = allRefused && failure == ECONNREFUSED;
    result.error = failure == ETIMEDOUT ? "no answer" : std::strerror(failure);
  }
  ::freeaddrinfo(addresses);
  if (!tried) {
    result.notLoopback = true;
    result.error = "not this machine";
    return result;
  }
  result.refused = result.fd < 0 && allRefused;
  return result;
}

ReadStatus ReadSome(int fd, std::string& into, int timeoutMs, std::string& error) {
  if (interrupted) return ReadStatus::Interrupted;
  int ready = WaitFor(fd, POLLIN, timeoutMs);
  if (interrupted) return ReadStatus::Interrupted;
  if (ready == 0) return ReadStatus::Timeout;
  if (ready < 0) {
    if (errno == EINTR) return ReadStatus::Timeout;  // a signal we do not catch
    error = std::strerror(errno);
    return ReadStatus::Failed;
  }
  char buffer[4096];
  ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  if (n > 0) {
    into.append(buffer, static_cast<size_t>(n));
    return ReadStatus::Data;
  }
  if (n == 0) return ReadStatus::Closed;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return ReadStatus::Timeout;
  if (errno == ECONNRESET) return ReadStatus::Closed;
  error = std::strerror(errno);
  return ReadStatus::Failed;
}

bool SendAll(int fd, std::string_view bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (WaitFor(fd, POLLOUT, 2000) <= 0) return false;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

void CloseSocket(int fd) {
  if (fd < 0) return;
  // A reset rather than a FIN: the server's very next send to us fails, so
  // its monitor port listens again a pass sooner for the next command.
  linger abortive{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  ::close(fd);
}

bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }
bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void CatchInterrupt() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  ::sigemptyset(&action.sa_mask);
  sigset_t caught;
  ::sigemptyset(&caught);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    ::sigaction(signal, &action, nullptr);
    ::sigaddset(&caught, signal);
  }
  ::sigprocmask(SIG_BLOCK, &caught, &waitMask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigdelset(&waitMask, signal);
  catching = true;
}

bool Interrupted() { return interrupted != 0; }

bool PauseMs(int ms) {
  if (interrupted) return false;
  timespec limit{ms / 1000, (ms % 1000) * 1000000L};
  ::ppoll(nullptr, 0, &limit, catching ? &waitMask : nullptr);
  return interrupted == 0;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string OwnFolder() {
  char path[4096];
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  std::string self(path, static_cast<size_t>(length));
  return self.substr(0, self.rfind('/'));
}

std::string LocalClock() { return TimeText("%H:%M:%S"); }

std::string LocalIsoTime() {
  std::string text = TimeText("%Y-%m-%dT%H:%M:%S%z");
  // strftime gives +0200; ISO 8601 in JSON reads better as +02:00.
  if (text.size() >= 5) text.insert(text.size() - 2, ":");
  return text;
}

}  // namespace monitor
