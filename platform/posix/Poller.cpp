#include "platform/Poller.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace platform {

struct Poller::State {
  int fd = -1;
  std::vector<epoll_event> ready;
};

Poller::Poller() : state_(std::make_unique<State>()) {}

Poller::~Poller() {
  if (state_->fd >= 0) ::close(state_->fd);
}

bool Poller::Open() {
  if (state_->fd < 0) state_->fd = ::epoll_create1(EPOLL_CLOEXEC);
  return state_->fd >= 0;
}

bool Poller::Watch(SocketHandle socket, std::uint32_t token) {
  // Level-triggered: a socket left readable is reported again, so nothing
  // that arrived can be forgotten between two waits.
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP;
  event.data.u32 = token;
  int fd = static_cast<int>(socket);
  if (::epoll_ctl(state_->fd, EPOLL_CTL_ADD, fd, &event) == 0) return true;
  return errno == EEXIST && ::epoll_ctl(state_->fd, EPOLL_CTL_MOD, fd, &event) == 0;
}

void Poller::Unwatch(SocketHandle socket) {
  ::epoll_ctl(state_->fd, EPOLL_CTL_DEL, static_cast<int>(socket), nullptr);
}

int Poller::Wait(std::uint32_t timeoutMs, std::uint32_t* tokens, int capacity) {
  if (capacity <= 0) return 0;
  if (state_->ready.size() < static_cast<std::size_t>(capacity)) state_->ready.resize(static_cast<std::size_t>(capacity));
  int timeout = timeoutMs > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(timeoutMs);
  int count;
  do {
    count = ::epoll_wait(state_->fd, state_->ready.data(), capacity, timeout);
    // A signal cuts the wait short; the caller's deadline decides what is left.
  } while (count < 0 && errno == EINTR && timeout == 0);
  if (count < 0) return errno == EINTR ? 0 : -1;
  for (int i = 0; i < count; ++i) tokens[i] = state_->ready[static_cast<std::size_t>(i)].data.u32;
  return count;
}

}  // namespace platform
