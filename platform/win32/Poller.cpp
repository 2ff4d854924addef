// select() takes every watched socket at once: room for all the client slots,
// the operator ports and the stop event's socket.
#define FD_SETSIZE 2048
#include <winsock2.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "platform/Poller.h"
#include "platform/SendInTurn.h"

namespace platform {
namespace {

struct Entry {
  SOCKET socket = INVALID_SOCKET;
  std::uint32_t token = 0;
  unsigned interest = 0;
};

}  // namespace

// select() is handed the whole set on every wait, so a change of interest is
// only a change of this list.
struct Poller::State {
  std::vector<Entry> entries;
  std::unordered_map<SOCKET, std::size_t> positions;  // index in entries
  // Where the next wait starts to report: right after the last one reported.
  std::size_t resumeAt = 0;
  fd_set readable;
  fd_set writable;
  std::vector<std::pair<std::size_t, unsigned>> ready;  // rank from resumeAt, events

  void Remove(SOCKET socket) {
    auto position = positions.find(socket);
    if (position == positions.end()) return;
    std::size_t index = position->second;
    positions.erase(position);
    if (index + 1 != entries.size()) {
      entries[index] = entries.back();
      positions[entries[index].socket] = index;
    }
    entries.pop_back();
  }
};

Poller::Poller() : state_(std::make_unique<State>()) {}
Poller::~Poller() = default;

// select() is all there is: whatever was asked for.
bool Poller::Open(IoBackend) { return true; }

const char* Poller::BackendName() const { return "select"; }

int Poller::IoUringRefusal() const { return 0; }

void Poller::SendEach(SendJob* jobs, int count) { SendInTurn(jobs, count); }

bool Poller::Watch(SocketHandle socket, std::uint32_t token, unsigned interest) {
  // One bad handle would make every select() fail.
  if (socket == kInvalidSocket) return false;
  auto native = static_cast<SOCKET>(socket);
  interest &= kReadable | kWritable;
  if (interest == 0) {
    state_->Remove(native);
    return true;
  }
  auto position = state_->positions.find(native);
  if (position != state_->positions.end()) {
    Entry& entry = state_->entries[position->second];
    entry.token = token;
    entry.interest = interest;
    return true;
  }
  if (state_->entries.size() >= FD_SETSIZE) return false;
  state_->positions.emplace(native, state_->entries.size());
  state_->entries.push_back(Entry{native, token, interest});
  return true;
}

void Poller::Unwatch(SocketHandle socket) { state_->Remove(static_cast<SOCKET>(socket)); }

int Poller::Wait(std::uint32_t timeoutMs, Readiness* ready, int capacity) {
  if (capacity <= 0) return 0;
  State& state = *state_;
  fd_set& readable = state.readable;
  fd_set& writable = state.writable;
  readable.fd_count = 0;
  writable.fd_count = 0;
  for (const Entry& entry : state.entries) {
    if (entry.interest & kReadable) readable.fd_array[readable.fd_count++] = entry.socket;
    if (entry.interest & kWritable) writable.fd_array[writable.fd_count++] = entry.socket;
  }
  timeval timeout{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
  if (readable.fd_count == 0 && writable.fd_count == 0) {
    ::Sleep(timeoutMs);  // select() with no socket fails at once on Windows
    return 0;
  }
  int count = ::select(0, readable.fd_count > 0 ? &readable : nullptr, writable.fd_count > 0 ? &writable : nullptr,
                       nullptr, &timeout);
  if (count == SOCKET_ERROR) return -1;
  // Reported in the order of the list, from where the last wait stopped: with
  // more ready than the caller takes, the rest come first next time.
  std::size_t total = state.entries.size();
  std::size_t start = state.resumeAt < total ? state.resumeAt : 0;
  state.ready.clear();
  auto collect = [&](const fd_set& set, unsigned events) {
    for (u_int i = 0; i < set.fd_count; ++i) {
      auto position = state.positions.find(set.fd_array[i]);
      if (position != state.positions.end()) state.ready.emplace_back((position->second + total - start) % total, events);
    }
  };
  collect(readable, kReadable);
  collect(writable, kWritable);
  std::sort(state.ready.begin(), state.ready.end());
  int reported = 0;
  for (std::size_t i = 0; i < state.ready.size() && reported < capacity; ++i) {
    auto [rank, events] = state.ready[i];
    // A socket both readable and writable comes once.
    while (i + 1 < state.ready.size() && state.ready[i + 1].first == rank) events |= state.ready[++i].second;
    std::size_t index = (start + rank) % total;
    ready[reported++] = Readiness{state.entries[index].token, events};
    state.resumeAt = index + 1;
  }
  return reported;
}

}  // namespace platform
