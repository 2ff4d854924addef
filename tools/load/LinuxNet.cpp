#include "LinuxNet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstring>

namespace load::net {
namespace {
volatile std::sig_atomic_t windowSignalled = 0;
volatile std::sig_atomic_t endSignalled = 0;
extern "C" void OnWindowSignal(int signal) { (signal == SIGUSR2 ? endSignalled : windowSignalled) = 1; }
}  // namespace

void CatchWindowSignal() {
  struct sigaction action {};
  action.sa_handler = OnWindowSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGUSR1, &action, nullptr);
  ::sigaction(SIGUSR2, &action, nullptr);
}

bool EndSignalled() { return endSignalled != 0; }

bool TakeWindowSignal() {
  if (windowSignalled == 0) return false;
  windowSignalled = 0;
  return true;
}

bool ParseIPv4(const std::string& host, uint32_t& address) {
  in_addr parsed{};
  if (host == "localhost") return ParseIPv4("127.0.0.1", address);
  if (::inet_pton(AF_INET, host.c_str(), &parsed) != 1) return false;
  address = parsed.s_addr;
  return true;
}

int StartConnect(uint32_t address, int port, int receiveBuffer) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receiveBuffer > 0) SetReceiveBuffer(fd, receiveBuffer);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  peer.sin_addr.s_addr = address;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 && errno != EINPROGRESS) {
    // A refusal on loopback can come at once: report it through ConnectError.
    if (errno != ECONNREFUSED) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

int ConnectError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  if (error != 0) return error;
  sockaddr_in peer{};
  length = sizeof peer;
  // An immediate refusal leaves no pending error but no peer either.
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return ECONNREFUSED;
  return 0;
}

bool IsRefused(int error) { return error == ECONNREFUSED || error == ECONNRESET; }

long SendSome(int fd, const char* data, size_t length) {
  ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
  if (n >= 0) return static_cast<long>(n);
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

long ReceiveSome(int fd, char* data, size_t capacity) {
  ssize_t n = ::recv(fd, data, capacity, 0);
  if (n > 0) return static_cast<long>(n);
  if (n == 0) return -1;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

void Close(int fd) {
  if (fd >= 0) ::close(fd);  // never retried: the descriptor is released either way
}

void CloseWithReset(int fd) {
  linger abortive{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  Close(fd);
}

void ShutdownWrite(int fd) { ::shutdown(fd, SHUT_WR); }

void SetReceiveBuffer(int fd, int bytes) { ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }

bool RaiseFileLimit(uint64_t needed) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= needed) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) return false;
  limit.rlim_cur = needed;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

std::string ErrorText(int error) { return std::strerror(error); }

Poller::Poller() : fd_(::epoll_create1(EPOLL_CLOEXEC)) {}

Poller::~Poller() { Close(fd_); }

bool Poller::Add(int fd, uint64_t tag, bool wantWrite) {
  epoll_event event{};
  event.events = EPOLLIN | (wantWrite ? EPOLLOUT : 0u);
  event.data.u64 = tag;
  return ::epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &event) == 0;
}

bool Poller::Change(int fd, uint64_t tag, bool wantRead, bool wantWrite) {
  epoll_event event{};
  event.events = (wantRead ? EPOLLIN : 0u) | (wantWrite ? EPOLLOUT : 0u);
  event.data.u64 = tag;
  return ::epoll_ctl(fd_, EPOLL_CTL_MOD, fd, &event) == 0;
}

void Poller::Remove(int fd) { ::epoll_ctl(fd_, EPOLL_CTL_DEL, fd, nullptr); }

int Poller::Wait(Event* events, int capacity, int timeoutMs) {
  return WaitNs(events, capacity, timeoutMs < 0 ? -1 : int64_t{timeoutMs} * 1000000);
}

int Poller::WaitNs(Event* events, int capacity, int64_t timeoutNs) {
  epoll_event raw[256];
  if (capacity > 256) capacity = 256;
  timespec timeout{static_cast<time_t>(timeoutNs / 1000000000), static_cast<long>(timeoutNs % 1000000000)};
  int n = ::epoll_pwait2(fd_, raw, capacity, timeoutNs < 0 ? nullptr : &timeout, nullptr);
  if (n < 0) return errno == EINTR ? 0 : -1;
  for (int i = 0; i < n; ++i) {
    uint32_t what = raw[i].events;
    events[i] = {raw[i].data.u64, (what & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0,
                 (what & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0};
  }
  return n;
}

}  // namespace load::net
