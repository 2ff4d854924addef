// select() takes every watched socket at once: room for all the client slots,
// the operator ports and the stop event's socket.
#define FD_SETSIZE 2048
#include <winsock2.h>

#include <unordered_map>

#include "platform/Poller.h"

namespace platform {

struct Poller::State {
  std::unordered_map<SOCKET, std::uint32_t> tokens;
  fd_set readable;
};

Poller::Poller() : state_(std::make_unique<State>()) {}
Poller::~Poller() = default;

bool Poller::Open() { return true; }

bool Poller::Watch(SocketHandle socket, std::uint32_t token) {
  // One bad handle would make every select() fail.
  if (socket == kInvalidSocket) return false;
  auto native = static_cast<SOCKET>(socket);
  auto found = state_->tokens.find(native);
  if (found != state_->tokens.end()) {
    found->second = token;
    return true;
  }
  if (state_->tokens.size() >= FD_SETSIZE) return false;
  state_->tokens.emplace(native, token);
  return true;
}

void Poller::Unwatch(SocketHandle socket) { state_->tokens.erase(static_cast<SOCKET>(socket)); }

int Poller::Wait(std::uint32_t timeoutMs, std::uint32_t* tokens, int capacity) {
  fd_set& readable = state_->readable;
  readable.fd_count = 0;
  for (const auto& [socket, token] : state_->tokens) readable.fd_array[readable.fd_count++] = socket;
  timeval timeout{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
  if (readable.fd_count == 0) {
    ::Sleep(timeoutMs);  // select() with no socket fails at once on Windows
    return 0;
  }
  int count = ::select(0, &readable, nullptr, nullptr, &timeout);
  if (count == SOCKET_ERROR) return -1;
  int reported = 0;
  for (u_int i = 0; i < readable.fd_count && reported < capacity; ++i) {
    auto found = state_->tokens.find(readable.fd_array[i]);
    if (found != state_->tokens.end()) tokens[reported++] = found->second;
  }
  return reported;
}

}  // namespace platform
