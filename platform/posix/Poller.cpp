#include "platform/Poller.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "platform/SendInTurn.h"
#include "platform/posix/SendRing.h"

namespace platform {
namespace {

// What epoll has been told about one descriptor, and what its owner wants now.
struct Entry {
  std::uint32_t token = 0;
  std::uint32_t appliedToken = 0;
  std::uint8_t wanted = 0;
  std::uint8_t applied = 0;
  bool changed = false;  // listed in State::changes
};

std::uint32_t EpollEvents(unsigned interest) {
  std::uint32_t events = 0;
  if (interest & kReadable) events |= EPOLLIN | EPOLLRDHUP;
  if (interest & kWritable) events |= EPOLLOUT;
  return events;
}

}  // namespace

struct Poller::State {
  int fd = -1;
  std::vector<epoll_event> ready;
  std::vector<Entry> entries;          // by descriptor
  std::vector<int> changes;            // descriptors whose wish may differ from what epoll knows
  std::vector<int> retries;            // changes the system refused, for the next wait
  std::vector<Readiness> refused;      // their owners, told at the next wait
  SendRing ring;                       // open while SendEach goes through io_uring
  int ioUringRefusal = 0;

  // Tells epoll what changed since the last wait.
  void ApplyChanges() {
    for (int descriptor : changes) {
      Entry& entry = entries[static_cast<std::size_t>(descriptor)];
      if (!entry.changed) continue;
      entry.changed = false;
      if (entry.wanted == entry.applied && (entry.applied == 0 || entry.token == entry.appliedToken)) continue;
      if (entry.wanted == 0) {
        ::epoll_ctl(fd, EPOLL_CTL_DEL, descriptor, nullptr);
        entry.applied = 0;
        continue;
      }
      epoll_event event{};
      event.events = EpollEvents(entry.wanted);
      // The descriptor rides along, so that a report can be held to what its owner asked for.
      event.data.u64 = static_cast<std::uint64_t>(descriptor) << 32 | entry.token;
      int result = ::epoll_ctl(fd, entry.applied != 0 ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, descriptor, &event);
      if (result != 0 && errno == EEXIST) result = ::epoll_ctl(fd, EPOLL_CTL_MOD, descriptor, &event);
      if (result != 0) {
        // Unwatched, its owner would never hear of it again: report it ready
        // now and try again at the next wait.
        refused.push_back(Readiness{entry.token, entry.wanted});
        entry.changed = true;
        retries.push_back(descriptor);
        continue;
      }
      entry.applied = entry.wanted;
      entry.appliedToken = entry.token;
    }
    changes.clear();
    changes.swap(retries);
  }
};

Poller::Poller() : state_(std::make_unique<State>()) {}

Poller::~Poller() {
  if (state_->fd >= 0) ::close(state_->fd);
}

bool Poller::Open(IoBackend wanted) {
  State& state = *state_;
  if (state.fd < 0) state.fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (state.fd >= 0 && wanted != IoBackend::Epoll) state.ioUringRefusal = state.ring.Open();
  return state.fd >= 0;
}

const char* Poller::BackendName() const { return state_->ring.IsOpen() ? "io_uring" : "epoll"; }

int Poller::IoUringRefusal() const { return state_->ioUringRefusal; }

void Poller::SendEach(SendJob* jobs, int count) {
  // A lone send() is cheaper than a submission of one.
  int done = count > 1 && state_->ring.IsOpen() ? state_->ring.Send(jobs, count) : 0;
  // A ring that failed is closed: what it left goes, and all else will go,
  // one send() at a time.
  if (done < count) SendInTurn(jobs + done, count - done);
}

bool Poller::Watch(SocketHandle socket, std::uint32_t token, unsigned interest) {
  if (socket == kInvalidSocket || socket > static_cast<SocketHandle>(INT_MAX)) return false;
  auto descriptor = static_cast<std::size_t>(socket);
  if (descriptor >= state_->entries.size()) state_->entries.resize(descriptor + 1);
  Entry& entry = state_->entries[descriptor];
  entry.token = token;
  entry.wanted = static_cast<std::uint8_t>(interest & (kReadable | kWritable));
  if (!entry.changed) {
    entry.changed = true;
    state_->changes.push_back(static_cast<int>(descriptor));
  }
  return true;
}

void Poller::Unwatch(SocketHandle socket) {
  if (socket == kInvalidSocket || socket >= state_->entries.size()) return;
  Entry& entry = state_->entries[static_cast<std::size_t>(socket)];
  if (entry.applied != 0) ::epoll_ctl(state_->fd, EPOLL_CTL_DEL, static_cast<int>(socket), nullptr);
  // Still listed among the changes, it is passed over there.
  entry = Entry{};
}

int Poller::Wait(std::uint32_t timeoutMs, Readiness* ready, int capacity) {
  if (capacity <= 0) return 0;
  State& state = *state_;
  state.ApplyChanges();
  int reported = 0;
  for (; reported < capacity && !state.refused.empty(); ++reported) {
    ready[reported] = state.refused.back();
    state.refused.pop_back();
  }
  if (reported > 0) timeoutMs = 0;
  int room = capacity - reported;
  if (room == 0) return reported;
  if (state.ready.size() < static_cast<std::size_t>(room)) state.ready.resize(static_cast<std::size_t>(room));
  int timeout = timeoutMs > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(timeoutMs);
  int count;
  do {
    count = ::epoll_wait(state.fd, state.ready.data(), room, timeout);
    // A signal cuts the wait short; the caller's deadline decides what is left.
  } while (count < 0 && errno == EINTR && timeout == 0);
  if (count < 0) return reported > 0 ? reported : errno == EINTR ? 0 : -1;
  for (int i = 0; i < count; ++i) {
    const epoll_event& event = state.ready[static_cast<std::size_t>(i)];
    auto descriptor = static_cast<std::size_t>(event.data.u64 >> 32);
    unsigned asked = descriptor < state.entries.size() ? state.entries[descriptor].applied : kReadable | kWritable;
    unsigned events = 0;
    if (event.events & (EPOLLIN | EPOLLRDHUP)) events |= kReadable;
    if (event.events & EPOLLOUT) events |= kWritable;
    // A failed connection is news to whatever its owner watches it for.
    if (event.events & (EPOLLERR | EPOLLHUP)) events |= asked;
    events &= asked;
    if (events == 0) events = asked;
    ready[reported++] = Readiness{static_cast<std::uint32_t>(event.data.u64), events};
  }
  return reported;
}

}  // namespace platform
