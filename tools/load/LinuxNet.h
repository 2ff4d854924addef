#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The tool's only contact with the socket and epoll interfaces.
namespace load::net {

// From now on a SIGUSR1 only sets a flag, which TakeWindowSignal reads and
// clears, and a SIGUSR2 another, which EndSignalled reads.
void CatchWindowSignal();
bool TakeWindowSignal();
bool EndSignalled();

// An IPv4 address in network byte order, or false.
bool ParseIPv4(const std::string& host, uint32_t& address);
// A non-blocking TCP socket with TCP_NODELAY whose connect has begun; -1 on
// failure. A receiveBuffer above 0 shrinks its receive buffer before the handshake.
int StartConnect(uint32_t address, int port, int receiveBuffer = 0);
// After the socket became writable: 0 when connected, else the connect's errno.
int ConnectError(int fd);
bool IsRefused(int error);
// Bytes sent, 0 when the socket would block, -1 on failure.
long SendSome(int fd, const char* data, size_t length);
// Bytes read, 0 when nothing waits, -1 when the peer closed or the read failed.
long ReceiveSome(int fd, char* data, size_t capacity);
void Close(int fd);
// Close that sends a reset rather than a FIN.
void CloseWithReset(int fd);
void ShutdownWrite(int fd);
// Shrinks the socket's receive buffer, so that a peer that stops reading fills it soon.
void SetReceiveBuffer(int fd, int bytes);
// Raises the soft descriptor limit to hold `needed`; false when the hard limit is lower.
bool RaiseFileLimit(uint64_t needed);
std::string ErrorText(int error);

struct Event {
  uint64_t tag;
  bool readable;  // also set on hang-up and error, so that the read sees them
  bool writable;
};

// Level-triggered epoll.
class Poller {
 public:
  Poller();
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;
  bool Valid() const { return fd_ >= 0; }
  bool Add(int fd, uint64_t tag, bool wantWrite);
  bool Change(int fd, uint64_t tag, bool wantRead, bool wantWrite);
  void Remove(int fd);
  // Up to `capacity` events, waiting at most timeoutMs; -1 on failure.
  int Wait(Event* events, int capacity, int timeoutMs);
  // The same, to the nanosecond: senders keep their own pace.
  int WaitNs(Event* events, int capacity, int64_t timeoutNs);

 private:
  int fd_;
};

}  // namespace load::net
