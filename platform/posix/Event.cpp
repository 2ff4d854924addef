#include "platform/Event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>

namespace platform {

// An eventfd that is written once and never read: it stays readable, which is
// the manual reset. The lock keeps Set() off a descriptor that Close() gives back.
struct Event::State {
  mutable std::mutex mutex;
  int fd = -1;
  bool set = false;
};

Event::Event() : state_(std::make_unique<State>()) {}
Event::~Event() { Close(); }

bool Event::Create() {
  int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return false;
  std::lock_guard lock(state_->mutex);
  if (state_->fd >= 0) ::close(state_->fd);
  state_->fd = fd;
  state_->set = false;
  return true;
}

void Event::Close() {
  std::lock_guard lock(state_->mutex);
  if (state_->fd >= 0) ::close(state_->fd);
  state_->fd = -1;
}

bool Event::IsOpen() const {
  std::lock_guard lock(state_->mutex);
  return state_->fd >= 0;
}

void Event::Set() {
  std::lock_guard lock(state_->mutex);
  if (state_->fd < 0 || state_->set) return;
  state_->set = true;
  std::uint64_t one = 1;
  // Cannot fail short of a full counter, which one write never reaches.
  [[maybe_unused]] ssize_t written = ::write(state_->fd, &one, sizeof one);
}

void Event::Reset() {
  std::lock_guard lock(state_->mutex);
  if (state_->fd < 0 || !state_->set) return;
  state_->set = false;
  std::uint64_t count = 0;
  // Reading an eventfd takes its counter back to 0: not readable any more.
  [[maybe_unused]] ssize_t read = ::read(state_->fd, &count, sizeof count);
}

// Nobody else can write to an eventfd: it is readable only once set.
void Event::DiscardStrayWakeups() {}

bool Event::IsSet() const {
  std::lock_guard lock(state_->mutex);
  return state_->set;
}

SocketHandle Event::WaitHandle() const {
  std::lock_guard lock(state_->mutex);
  return state_->fd >= 0 ? static_cast<SocketHandle>(state_->fd) : kInvalidSocket;
}

}  // namespace platform
