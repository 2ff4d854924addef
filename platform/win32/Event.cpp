#include <winsock2.h>
#include <windows.h>

#include "platform/Event.h"

namespace platform {

// select() watches sockets only, so the event is a UDP socket on the loopback
// address that Set() sends one datagram to. The datagram is never read: the
// socket stays readable, which is the manual reset. The socket is connected to
// its own address, so that no other program's datagram reaches it (one would
// make every wait return at once). The lock keeps a Set() on the
// console-handler thread off a socket that Close() is giving back.
struct Event::State {
  SRWLOCK lock = SRWLOCK_INIT;
  SOCKET socket = INVALID_SOCKET;
  bool set = false;
};

namespace {
class ExclusiveLock {
 public:
  explicit ExclusiveLock(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
  ~ExclusiveLock() { ReleaseSRWLockExclusive(&lock_); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  SRWLOCK& lock_;
};
}  // namespace

Event::Event() : state_(std::make_unique<State>()) {}
Event::~Event() { Close(); }

bool Event::Create() {
  SOCKET socket = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (socket == INVALID_SOCKET) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == SOCKET_ERROR ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == SOCKET_ERROR ||
      ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == SOCKET_ERROR) {
    ::closesocket(socket);
    return false;
  }
  // Stray datagrams are read and dropped without ever waiting.
  u_long on = 1;
  ::ioctlsocket(socket, FIONBIO, &on);
  ExclusiveLock lock(state_->lock);
  if (state_->socket != INVALID_SOCKET) ::closesocket(state_->socket);
  state_->socket = socket;
  state_->set = false;
  return true;
}

void Event::Close() {
  ExclusiveLock lock(state_->lock);
  if (state_->socket != INVALID_SOCKET) ::closesocket(state_->socket);
  state_->socket = INVALID_SOCKET;
}

bool Event::IsOpen() const {
  ExclusiveLock lock(state_->lock);
  return state_->socket != INVALID_SOCKET;
}

void Event::Set() {
  ExclusiveLock lock(state_->lock);
  if (state_->socket == INVALID_SOCKET || state_->set) return;
  state_->set = true;
  ::send(state_->socket, "S", 1, 0);
}

void Event::DiscardStrayWakeups() {
  ExclusiveLock lock(state_->lock);
  if (state_->socket == INVALID_SOCKET || state_->set) return;
  // Anything that came before the socket was connected to itself; bounded,
  // in case datagrams keep coming.
  char datagram[64];
  for (int i = 0; i < 64 && ::recv(state_->socket, datagram, sizeof datagram, 0) != SOCKET_ERROR; ++i) {
  }
}

void Event::Reset() {
  ExclusiveLock lock(state_->lock);
  if (state_->socket == INVALID_SOCKET || !state_->set) return;
  state_->set = false;
  // Set() sent one datagram: read, the socket is no longer readable. Bounded,
  // as in DiscardStrayWakeups.
  char datagram[64];
  for (int i = 0; i < 64 && ::recv(state_->socket, datagram, sizeof datagram, 0) != SOCKET_ERROR; ++i) {
  }
}

bool Event::IsSet() const {
  ExclusiveLock lock(state_->lock);
  return state_->set;
}

SocketHandle Event::WaitHandle() const {
  ExclusiveLock lock(state_->lock);
  return state_->socket != INVALID_SOCKET ? static_cast<SocketHandle>(state_->socket) : kInvalidSocket;
}

}  // namespace platform
