#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Sockets.h"

namespace platform {

// What a watched socket is reported for, as bits.
// Readable: a client waits on a listener; bytes, a close or an error on a connection.
inline constexpr unsigned kReadable = 1;
// Writable: a connection's send buffer has room again, or the connection failed.
inline constexpr unsigned kWritable = 2;

// One socket a wait found ready: its token, and kReadable and/or kWritable.
struct Readiness {
  std::uint32_t token = 0;
  unsigned events = 0;
};

// One send of a batch: what to send, and after SendEach what became of it.
struct SendJob {
  SocketHandle socket = kInvalidSocket;
  const char* data = nullptr;
  int length = 0;
  // After SendEach: the bytes the socket took (1 to length), 0 when it can
  // take none now, kSocketError when the connection failed (error: the
  // system's code, as WSAGetLastError gives it).
  int result = 0;
  int error = 0;
};

// How SendEach reaches the system on Linux. Epoll: one send() per job.
// IoUring: a whole batch in one system call. Auto: io_uring where the
// system allows it (container profiles and kernel.io_uring_disabled refuse
// it), else epoll. Windows has select() and one send() per job.
enum class IoBackend : std::uint8_t { Auto, Epoll, IoUring };

// PELVORIN_IO_BACKEND's value when it names no backend (auto, epoll or
// io_uring), else empty. Such a value counts as auto.
std::string UnknownIoBackendSetting();

// Readiness of many sockets in one wait: epoll on Linux, select on Windows.
// Level-triggered: a socket stays reported while it is ready, so whoever leaves
// bytes unread takes kReadable off until it reads again, else every wait
// returns at once.
//
// An owner sets its socket's interest whenever its own state changes, as often
// as it likes: the poller hands the system only the net change, just before
// the next wait. A socket that is unwatched and watched again between two
// waits costs no system call.
class Poller {
 public:
  Poller();
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // False when the system cannot make one. Without an argument, with the
  // backend that PELVORIN_IO_BACKEND names (auto when unset), so that a
  // whole run can be held to one.
  bool Open();
  bool Open(IoBackend wanted);
  // What SendEach goes through: "io_uring", "epoll" or "select".
  const char* BackendName() const;
  // Why io_uring was asked for and not taken: the system's error code; 0
  // when it was taken, or not asked for.
  int IoUringRefusal() const;
  // Reports the socket by `token` while it is ready for `interest`; 0 takes
  // it out. False when it can never be watched (no handle, no room left).
  // Should the system refuse it at the next wait, the wait reports it ready
  // for its interest instead, so that its owner still looks at it.
  bool Watch(SocketHandle socket, std::uint32_t token, unsigned interest = kReadable);
  // Takes the socket out at once; call before it is closed.
  void Unwatch(SocketHandle socket);
  // Up to `capacity` ready sockets, after waiting at most timeoutMs for the
  // first: their count, 0 on time-out, -1 on failure. On Windows each wait
  // goes on where the last one stopped, so that a crowd of busy sockets
  // cannot keep the others from being reported.
  int Wait(std::uint32_t timeoutMs, Readiness* ready, int capacity);
  // The same, tokens only, for owners that watch for reading alone.
  int Wait(std::uint32_t timeoutMs, std::uint32_t* tokens, int capacity);
  // One send attempt per job, in order, none of them waiting. A backend that
  // can hands the system the whole batch at once.
  void SendEach(SendJob* jobs, int count);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
