#pragma once
#include <cstdint>
#include <memory>

#include "platform/Sockets.h"

namespace platform {

// Readiness of many sockets in one wait: epoll on Linux, select on Windows.
// A watched socket is reported while it is readable: a client waits on a
// listener, bytes or a close or an error on a connection. Whoever leaves
// bytes unread unwatches the socket until it reads again, else every wait
// returns at once.
class Poller {
 public:
  Poller();
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  bool Open();  // false when the system cannot make one
  // Reports the socket by its token; false when it cannot be watched.
  bool Watch(SocketHandle socket, std::uint32_t token);
  // Call before the socket is closed.
  void Unwatch(SocketHandle socket);
  // The tokens of up to `capacity` ready sockets, after waiting at most
  // timeoutMs for the first: their count, 0 on time-out, -1 on failure.
  int Wait(std::uint32_t timeoutMs, std::uint32_t* tokens, int capacity);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
