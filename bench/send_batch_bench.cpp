// Cost of one send of a batch through SendEach, per backend: one send() per
// job (epoll) against the whole batch in one system call (io_uring). Every
// job carries 64 bytes to a reader of its own on loopback.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Poller.h"

namespace {

// Our non-blocking end of a loopback connection, and the reader's.
struct Pair {
  int ours = -1;
  int reader = -1;
};

Pair Connect() {
  Pair pair;
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  pair.reader = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::connect(pair.reader, reinterpret_cast<sockaddr*>(&address), sizeof address);
  pair.ours = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  ::close(listener);
  int on = 1;
  ::setsockopt(pair.ours, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return pair;
}

void Drain(const std::vector<Pair>& pairs) {
  char buffer[65536];
  for (const Pair& pair : pairs) {
    while (::recv(pair.reader, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
  }
}

// Arguments: the backend (0 epoll, 1 io_uring) and the jobs of a batch.
void BM_SendEach(benchmark::State& state) {
  auto backend = state.range(0) == 0 ? platform::IoBackend::Epoll : platform::IoBackend::IoUring;
  auto count = static_cast<int>(state.range(1));
  platform::Poller poller;
  poller.Open(backend);
  if (backend == platform::IoBackend::IoUring && std::strcmp(poller.BackendName(), "io_uring") != 0) {
    state.SkipWithError("io_uring is refused here");
    return;
  }
  std::vector<Pair> pairs;
  for (int i = 0; i < count; ++i) pairs.push_back(Connect());
  std::string message(63, 'm');
  message.push_back('\0');
  std::vector<platform::SendJob> jobs(static_cast<std::size_t>(count));
  int rounds = 0;
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      platform::SendJob& job = jobs[static_cast<std::size_t>(i)];
      job.socket = static_cast<platform::SocketHandle>(pairs[static_cast<std::size_t>(i)].ours);
      job.data = message.data();
      job.length = static_cast<int>(message.size());
    }
    poller.SendEach(jobs.data(), count);
    benchmark::DoNotOptimize(jobs.data());
    // The readers empty their buffers now and then, outside the timing.
    if (++rounds % 256 == 0) {
      state.PauseTiming();
      Drain(pairs);
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
  for (const Pair& pair : pairs) {
    ::close(pair.ours);
    ::close(pair.reader);
  }
}
BENCHMARK(BM_SendEach)->ArgsProduct({{0, 1}, {1, 3, 11, 64, 256}});

}  // namespace
