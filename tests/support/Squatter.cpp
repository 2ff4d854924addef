#include "support/Squatter.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace testing_support {
namespace {

constexpr int kMaxConnections = 32;
constexpr unsigned kLifetimeSeconds = 60;  // whatever happens to the test

// The child's life: async-signal-safe calls only, as it was forked from a
// process with threads. Reports its port (0: failed) on `ready`.
[[noreturn]] void Squat(const char* address, int port, uid_t user, int ready, int stop, int received) {
  ::alarm(kLifetimeSeconds);
  int listener = -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t size = sizeof local;
  gid_t group = static_cast<gid_t>(user);
  if (::inet_pton(AF_INET, address, &local.sin_addr) == 1 && ::setgroups(0, nullptr) == 0 &&
      ::setresgid(group, group, group) == 0 && ::setresuid(user, user, user) == 0) {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&local), size) != 0 || ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
      listener = -1;
    }
  }
  int taken = listener < 0 ? 0 : ntohs(local.sin_port);
  if (::write(ready, &taken, sizeof taken) != sizeof taken || listener < 0) ::_exit(1);
  ::close(ready);
  pollfd watched[kMaxConnections + 2] = {};
  watched[0] = {stop, POLLIN, 0};
  watched[1] = {listener, POLLIN, 0};
  nfds_t count = 2;
  for (;;) {
    if (::poll(watched, count, -1) < 0) {
      if (errno == EINTR) continue;
      ::_exit(1);
    }
    if (watched[0].revents != 0) ::_exit(0);
    if ((watched[1].revents & POLLIN) != 0 && count < kMaxConnections + 2) {
      int connection = ::accept(listener, nullptr, nullptr);
      if (connection >= 0) watched[count++] = {connection, POLLIN, 0};
    }
    for (nfds_t i = 2; i < count; ++i) {
      if (watched[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(watched[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        if (::write(received, buffer, static_cast<size_t>(n)) != n) ::_exit(1);
      } else {
        ::close(watched[i].fd);
        watched[i] = watched[--count];
        --i;
      }
    }
  }
}

}  // namespace

Squatter::Squatter(const char* address, int port, uid_t user) {
  int ready[2];
  int stop[2];
  int received[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  if (::pipe2(stop, O_CLOEXEC) != 0 || ::pipe2(received, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  child_ = ::fork();
  if (child_ == 0) {
    ::close(ready[0]);
    ::close(stop[1]);
    ::close(received[0]);
    Squat(address, port, user, ready[1], stop[0], received[1]);
  }
  ::close(ready[1]);
  ::close(stop[0]);
  ::close(received[1]);
  stop_ = stop[1];
  received_ = received[0];
  int taken = 0;
  pollfd waiting{ready[0], POLLIN, 0};
  if (child_ > 0 && ::poll(&waiting, 1, 5000) > 0 && ::read(ready[0], &taken, sizeof taken) == sizeof taken) {
    port_ = taken;
  }
  ::close(ready[0]);
}

std::string Squatter::Received() {
  std::string bytes;
  if (stop_ >= 0) {
    ::close(stop_);
    stop_ = -1;
  }
  if (received_ >= 0) {
    // Bounded: the child ends once it sees the stop, or at its alarm.
    char buffer[4096];
    for (ssize_t n; (n = ::read(received_, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
    ::close(received_);
    received_ = -1;
  }
  if (child_ > 0) {
    ::waitpid(child_, nullptr, 0);
    child_ = -1;
  }
  return bytes;
}

Squatter::~Squatter() { Received(); }

}  // namespace testing_support
