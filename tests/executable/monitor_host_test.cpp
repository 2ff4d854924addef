#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/Squatter.h"
#include "support/StandInPort.h"
#include "support/ToolProcess.h"

#ifndef PELVORIN_MONITOR_EXE
#define PELVORIN_MONITOR_EXE ""
#endif

namespace {

using testing_support::StandInPeer;
using testing_support::StandInPort;
using testing_support::ToolProcess;

constexpr const char* kName = "rebinding.example";
constexpr const char* kElsewhere = "192.0.2.1";
constexpr const char* kUnshare = "/usr/bin/unshare";  // util-linux

// A name server on 127.0.0.1:53 that answers the name with 127.0.0.1 the
// first time it is asked, and with kElsewhere from then on: what a name
// under an attacker's control does to get past a check that looks it up
// apart from the connect.
class RebindingNameServer {
 public:
  RebindingNameServer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    thread_ = std::thread([this] { Serve(); });
  }
  ~RebindingNameServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ready() const { return thread_.joinable(); }
  int AddressQueries() const { return addressQueries_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      unsigned char query[512];
      sockaddr_in from{};
      socklen_t size = sizeof from;
      ssize_t length = ::recvfrom(fd_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (length < 17) continue;
      // The question: labels up to the empty one, then its type and class.
      std::size_t end = 12;
      while (end < static_cast<std::size_t>(length) && query[end] != 0) end += query[end] + 1u;
      if (end + 5 > static_cast<std::size_t>(length)) continue;
      end += 5;
      bool wantsAddress = query[end - 4] == 0 && query[end - 3] == 1;  // type A
      unsigned char answer[512];
      std::copy(query, query + end, answer);
      answer[2] = 0x81;  // a response, recursion wanted and available, no error
      answer[3] = 0x80;
      answer[6] = answer[8] = answer[9] = answer[10] = answer[11] = 0;
      answer[7] = wantsAddress ? 1 : 0;
      std::size_t size2 = end;
      if (wantsAddress) {
        bool first = addressQueries_++ == 0;
        const unsigned char record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4};
        std::copy(std::begin(record), std::end(record), answer + size2);
        size2 += sizeof record;
        in_addr given{};
        ::inet_pton(AF_INET, first ? "127.0.0.1" : kElsewhere, &given);
        std::memcpy(answer + size2, &given, 4);
        size2 += 4;
      }
      ::sendto(fd_, answer, size2, 0, reinterpret_cast<sockaddr*>(&from), size);
    }
  }

  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_ = false;
  std::atomic<int> addressQueries_ = 0;
};

// This test's own network, which holds nothing but the loopback: what it
// adds there (an address, a name server) stays there.
bool OnlyTheLoopback() {
  std::ifstream devices("/proc/net/dev");  // this network's, unlike /sys/class/net
  std::string line;
  int interfaces = 0;
  for (int heading = 0; heading < 2 && std::getline(devices, line); ++heading) {
  }
  while (std::getline(devices, line)) {
    std::size_t start = line.find_first_not_of(' ');
    if (line.compare(start, 3, "lo:") != 0) return false;
    ++interfaces;
  }
  return interfaces == 1;
}

// A name that answers the loopback at the check and another address at the
// connect gets no connection, and no token: the address judged is the
// address connected to.
TEST(MonitorToolHost, ANameLookedUpAgainGetsNoConnectionWithTheToken) {
  if (std::string(PELVORIN_MONITOR_EXE).empty()) GTEST_SKIP() << "pelvorin-monitor is not built";
  if (::geteuid() != 0 || !OnlyTheLoopback() || ::access(kUnshare, X_OK) != 0) {
    GTEST_SKIP() << "needs root in a network of its own (tests/support/own-network.sh) and /usr/bin/unshare: it "
                    "runs a name server on port 53 and mounts its own resolv.conf";
  }
  ASSERT_EQ(std::system((std::string("ip addr add ") + kElsewhere + "/32 dev lo").c_str()), 0);
  StandInPort server;
  std::atomic<bool> asked = false;
  server.Serve([&](StandInPeer& peer) {
    peer.Receive(200);
    asked = true;
    peer.SendRaw("HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n{\"clients\":[]}");
  });
  testing_support::Squatter elsewhere(kElsewhere, server.Port(), ::geteuid());
  ASSERT_TRUE(elsewhere.Ready());
  RebindingNameServer names;
  ASSERT_TRUE(names.Ready());

  char folder[] = "/tmp/pelvorin-rebind-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string resolver = std::string(folder) + "/resolv.conf";
  const std::string token = std::string(folder) + "/token";
  std::ofstream(resolver) << "nameserver 127.0.0.1\noptions attempts:1 timeout:1\n";
  std::ofstream(token) << "0123456789abcdef0123\n";
  // The monitor in a mount namespace of its own, where the system's resolver
  // asks this test's name server.
  ToolProcess tool(kUnshare);
  ASSERT_TRUE(tool.Start({"-m", "sh", "-c", "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"", resolver,
                          PELVORIN_MONITOR_EXE, "clients", "--host", kName, "--port", std::to_string(server.Port()),
                          "--token-file", token}));
  EXPECT_EQ(tool.WaitForExit(10000), 0) << tool.Errors();
  EXPECT_EQ(tool.Output(), "No clients connected.\n");
  server.Join();
  EXPECT_TRUE(asked);
  EXPECT_EQ(names.AddressQueries(), 1) << "one lookup";
  EXPECT_EQ(elsewhere.Received(), "");
  std::filesystem::remove_all(folder);
}

}  // namespace
