// The Windows poller and stop event on real sockets, for the Wine check: one
// PASS or FAIL line per check, and a non-zero exit status on any failure.
#include <winsock2.h>

#include <cstdio>
#include <set>
#include <vector>

#include "platform/Event.h"
#include "platform/Poller.h"

namespace {

int failures = 0;

void Report(bool ok, const char* text) {
  std::printf("%s: %s\n", ok ? "PASS" : "FAIL", text);
  if (!ok) ++failures;
}

// A listener on 127.0.0.1 with a port of the system's choosing.
SOCKET Listen(sockaddr_in& address) {
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, 0);
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (listener == INVALID_SOCKET || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::listen(listener, 64) != 0) {
    return INVALID_SOCKET;
  }
  return listener;
}

// `count` loopback connections, the server's ends in `accepted`, each with a
// byte waiting to be read.
bool MakeReadyConnections(int count, std::vector<SOCKET>& clients, std::vector<SOCKET>& accepted) {
  sockaddr_in address;
  SOCKET listener = Listen(address);
  if (listener == INVALID_SOCKET) return false;
  for (int i = 0; i < count; ++i) {
    SOCKET client = ::socket(AF_INET, SOCK_STREAM, 0);
    if (client == INVALID_SOCKET || ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return false;
    }
    SOCKET server = ::accept(listener, nullptr, nullptr);
    if (server == INVALID_SOCKET || ::send(client, "x", 1, 0) != 1) return false;
    clients.push_back(client);
    accepted.push_back(server);
  }
  ::closesocket(listener);
  return true;
}

// More ready sockets than one wait reports: the next wait must go on with the
// others, not report the same ones again.
void CheckFairness() {
  constexpr int kSockets = 300;
  constexpr int kBatch = 256;
  std::vector<SOCKET> clients, accepted;
  if (!MakeReadyConnections(kSockets, clients, accepted)) {
    Report(false, "300 loopback connections for the poller");
    return;
  }
  platform::Poller poller;
  poller.Open();
  for (int i = 0; i < kSockets; ++i) poller.Watch(static_cast<platform::SocketHandle>(accepted[i]), i);
  std::set<std::uint32_t> reported;
  platform::Readiness ready[kBatch];
  for (int wait = 0; wait < 2; ++wait) {
    int count = poller.Wait(2000, ready, kBatch);
    for (int i = 0; i < count; ++i) reported.insert(ready[i].token);
  }
  Report(reported.size() == kSockets,
         "with 300 sockets ready and 256 reported per wait, two waits report every one of them");

  poller.Watch(static_cast<platform::SocketHandle>(accepted[0]), 0, platform::kWritable);
  for (int i = 1; i < kSockets; ++i) poller.Unwatch(static_cast<platform::SocketHandle>(accepted[i]));
  int count = poller.Wait(2000, ready, kBatch);
  Report(count == 1 && ready[0].token == 0 && ready[0].events == platform::kWritable,
         "a socket watched for writing is reported writable, and only that");
  for (SOCKET socket : clients) ::closesocket(socket);
  for (SOCKET socket : accepted) ::closesocket(socket);
}

// Another program's datagram to the stop event's port must not wake the wait.
void CheckStopEvent() {
  platform::Event event;
  if (!event.Create()) {
    Report(false, "the stop event is created");
    return;
  }
  platform::Poller poller;
  poller.Open();
  constexpr std::uint32_t kToken = 7;
  poller.Watch(event.WaitHandle(), kToken);
  sockaddr_in address{};
  int length = sizeof address;
  ::getsockname(static_cast<SOCKET>(event.WaitHandle()), reinterpret_cast<sockaddr*>(&address), &length);
  SOCKET stranger = ::socket(AF_INET, SOCK_DGRAM, 0);
  int sent = ::sendto(stranger, "X", 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::Sleep(50);
  platform::Readiness ready[4];
  int count = poller.Wait(300, ready, 4);
  if (count > 0) event.DiscardStrayWakeups();
  int again = poller.Wait(300, ready, 4);
  Report(sent == 1 && count == 0 && again == 0 && !event.IsSet(),
         "a datagram from another socket to the stop event's port wakes no wait");
  event.Set();
  count = poller.Wait(2000, ready, 4);
  Report(count == 1 && ready[0].token == kToken && event.IsSet(), "Set() wakes the wait, and stays set");
  poller.Unwatch(event.WaitHandle());
  ::closesocket(stranger);
}

}  // namespace

int main() {
  if (platform::WSAStartup() != 0) {
    Report(false, "the socket library starts");
    return 1;
  }
  CheckFairness();
  CheckStopEvent();
  platform::WSACleanup();
  return failures > 0 ? 1 : 0;
}
