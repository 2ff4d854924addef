#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/Poller.h"

namespace {

using platform::IoBackend;
using platform::SendJob;

// A loopback connection: our end non-blocking, as the server's sockets are;
// the peer's end is the test's.
struct Link {
  int ours = -1;
  int peer = -1;
  Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link() {
    if (ours >= 0) ::close(ours);
    if (peer >= 0) ::close(peer);
  }
  platform::SocketHandle Handle() const { return static_cast<platform::SocketHandle>(ours); }
};

// smallBuffers: a few KiB each way, so that a peer that does not read soon
// leaves our end unable to take more.
bool Connect(Link& link, bool smallBuffers = false) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bool ok = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener, 1) == 0 && ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  link.peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;
  if (smallBuffers) ::setsockopt(link.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ok = ok && ::connect(link.peer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (ok) link.ours = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  ::close(listener);
  if (link.ours < 0) return false;
  int on = 1;
  ::setsockopt(link.ours, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (smallBuffers) ::setsockopt(link.ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  return true;
}

// Sends until our end takes no more, and holds: the peer, which never reads,
// has closed its window, so no acknowledgement frees room later (bounded: the
// buffers are small).
bool FillUp(Link& link) {
  std::string chunk(4096, 'x');
  int idleRounds = 0;
  for (int round = 0; round < 100 && idleRounds < 2; ++round) {
    int taken = 0;
    while (taken < 10000 && ::send(link.ours, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) ++taken;
    if (errno != EAGAIN) return false;
    idleRounds = taken == 0 ? idleRounds + 1 : 0;
    ::usleep(50000);
  }
  return idleRounds == 2;
}

// The peer resets the connection; our end has seen it once this returns true.
bool ResetByPeer(Link& link) {
  linger abort{1, 0};
  ::setsockopt(link.peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(link.peer);
  link.peer = -1;
  pollfd watch{link.ours, POLLOUT, 0};
  return ::poll(&watch, 1, 2000) == 1 && (watch.revents & (POLLERR | POLLHUP)) != 0;
}

// `count` bytes as the peer reads them, or what came within 2 s.
std::string PeerReads(const Link& link, std::size_t count) {
  std::string got;
  char buffer[4096];
  while (got.size() < count) {
    pollfd watch{link.peer, POLLIN, 0};
    if (::poll(&watch, 1, 2000) != 1) break;
    ssize_t n = ::recv(link.peer, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

SendJob Job(platform::SocketHandle socket, const std::string& bytes) {
  SendJob job;
  job.socket = socket;
  job.data = bytes.data();
  job.length = static_cast<int>(bytes.size());
  job.result = job.error = -7;  // whatever the caller left there
  return job;
}

// Every backend SendEach can go through on this machine.
class SendEachTest : public ::testing::TestWithParam<IoBackend> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(poller.Open(GetParam()));
    if (GetParam() == IoBackend::IoUring && std::strcmp(poller.BackendName(), "io_uring") != 0) {
      GTEST_SKIP() << "io_uring is refused here: " << std::strerror(poller.IoUringRefusal());
    }
  }

  platform::Poller poller;
};

TEST_P(SendEachTest, EachJobEndsAsItsOwnSendWould) {
  Link open, full, reset, narrow;
  ASSERT_TRUE(Connect(open));
  ASSERT_TRUE(Connect(full, true));
  ASSERT_TRUE(Connect(reset));
  ASSERT_TRUE(ResetByPeer(reset));
  ASSERT_TRUE(Connect(narrow, true));
  ASSERT_TRUE(FillUp(full));
  const std::string first("FIRone", 7), second("FIRtwo", 7), nothing, big(1 << 20, 'b');
  struct Case {
    const char* what;
    platform::SocketHandle socket;
    const std::string& bytes;
    int result;  // -2: some but not all of the bytes
    std::vector<int> errors;
  };
  const Case cases[] = {
      {"a message to a reader", open.Handle(), first, 7, {0}},
      {"a full socket", full.Handle(), first, 0, {0}},
      {"a peer that reset", reset.Handle(), first, platform::kSocketError, {ECONNRESET, EPIPE}},
      {"no socket", platform::kInvalidSocket, first, platform::kSocketError, {EBADF}},
      {"nothing to send", open.Handle(), nothing, 0, {0}},
      {"the full socket again", full.Handle(), second, 0, {0}},
      {"more than the socket takes", narrow.Handle(), big, -2, {0}},
      {"the reader again, behind the others", open.Handle(), second, 7, {0}},
  };
  std::vector<SendJob> jobs;
  for (const Case& c : cases) jobs.push_back(Job(c.socket, c.bytes));
  poller.SendEach(jobs.data(), static_cast<int>(jobs.size()));
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const Case& c = cases[i];
    if (c.result == -2) {
      EXPECT_GT(jobs[i].result, 0) << c.what;
      EXPECT_LT(jobs[i].result, static_cast<int>(c.bytes.size())) << c.what;
    } else {
      EXPECT_EQ(jobs[i].result, c.result) << c.what;
    }
    EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), jobs[i].error), c.errors.end())
        << c.what << ": error " << jobs[i].error;
  }
  EXPECT_EQ(PeerReads(open, 14), first + second);
}

TEST_P(SendEachTest, ABatchLargerThanOneSubmissionKeepsEveryReadersOrder) {
  constexpr int kReaders = 4;
  constexpr int kJobs = 1000;
  Link links[kReaders];
  for (Link& link : links) ASSERT_TRUE(Connect(link));
  std::vector<std::string> texts;
  std::vector<std::string> expected(kReaders);
  for (int i = 0; i < kJobs; ++i) {
    texts.push_back("FIR" + std::to_string(i) + std::string(1, '\0'));
    expected[static_cast<std::size_t>(i % kReaders)] += texts.back();
  }
  std::vector<SendJob> jobs;
  for (int i = 0; i < kJobs; ++i) jobs.push_back(Job(links[i % kReaders].Handle(), texts[static_cast<std::size_t>(i)]));
  poller.SendEach(jobs.data(), kJobs);
  for (int i = 0; i < kJobs; ++i) {
    EXPECT_EQ(jobs[static_cast<std::size_t>(i)].result, static_cast<int>(texts[static_cast<std::size_t>(i)].size()));
    EXPECT_EQ(jobs[static_cast<std::size_t>(i)].error, 0);
  }
  for (int r = 0; r < kReaders; ++r) {
    const std::string& want = expected[static_cast<std::size_t>(r)];
    EXPECT_EQ(PeerReads(links[r], want.size()), want) << "reader " << r;
  }
  // Nothing above makes the ring fail: it is still the backend asked for.
  if (GetParam() == IoBackend::IoUring) {
    EXPECT_STREQ(poller.BackendName(), "io_uring");
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, SendEachTest, ::testing::Values(IoBackend::Epoll, IoBackend::IoUring),
                         [](const ::testing::TestParamInfo<IoBackend>& backend) {
                           return backend.param == IoBackend::Epoll ? std::string("Epoll") : std::string("IoUring");
                         });

// The variable holds a whole run (the server, every test) to one backend.
TEST(IoBackendSetting, TheEnvironmentPicksTheBackend) {
  const char* before = std::getenv("PELVORIN_IO_BACKEND");
  std::optional<std::string> saved = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
  platform::Poller automatic;
  ASSERT_TRUE(automatic.Open(IoBackend::Auto));
  const std::string chosen = automatic.BackendName();
  struct Case {
    const char* value;
    std::string backend;
    std::string unknown;
  };
  const Case cases[] = {
      {"", chosen, ""},
      {"auto", chosen, ""},
      {"epoll", "epoll", ""},
      {"io_uring", chosen, ""},
      {"uring", chosen, "uring"},
  };
  for (const Case& c : cases) {
    ::setenv("PELVORIN_IO_BACKEND", c.value, 1);
    platform::Poller poller;
    ASSERT_TRUE(poller.Open());
    EXPECT_EQ(poller.BackendName(), c.backend) << c.value;
    EXPECT_EQ(platform::UnknownIoBackendSetting(), c.unknown) << c.value;
    if (c.backend == "epoll") {
      EXPECT_EQ(poller.IoUringRefusal(), 0) << "epoll was asked for: io_uring was not refused";
    }
  }
  if (saved) {
    ::setenv("PELVORIN_IO_BACKEND", saved->c_str(), 1);
  } else {
    ::unsetenv("PELVORIN_IO_BACKEND");
  }
}

}  // namespace
