#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/OpenedFile.h"
#include "server/Arrivals.h"
#include "support/AdminClient.h"
#include "support/PortHolder.h"
#include "support/TestNames.h"
#include "support/TestServer.h"

namespace {

using testing_support::AwaitAnswer;
using testing_support::LoopbackClient;
using testing_support::PortHolder;
using testing_support::TestServer;

constexpr const char* kScrape = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

settings::ServerSettings WithAdminPort() { return testing_support::WithAdminApi(4); }

// What a local user without the token does to keep the operator out.
struct AbuseCase {
  const char* name;
  const char* from;       // its loopback address
  std::string sends;      // right after its connect
  int receiveBuffer = 0;  // > 0: a small window, and it never reads
};
PRINT_CASE_BY_NAME(AbuseCase)

const AbuseCase kAbuse[] = {
    {"idle connections", "127.0.0.1", ""},
    {"idle connections from another address", "127.0.0.2", ""},
    {"half a request each", "127.0.0.1", "GET /metrics HTTP/1.1\r\nHost: 127.0."},
    {"whole requests, never closed", "127.0.0.1", "GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
    {"large answers, never read", "127.0.0.1", "GET /app.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 1024},
};

class AdminPortUnderAbuse : public ::testing::TestWithParam<AbuseCase> {
 protected:
  void Open(LoopbackClient& client) {
    const AbuseCase& c = GetParam();
    client.Close();
    bool connected = std::string(c.from) == "127.0.0.1" ? client.Connect(server.AdminPort(), c.receiveBuffer)
                                                        : client.ConnectFrom(c.from, server.AdminPort());
    ASSERT_TRUE(connected);
    if (!c.sends.empty()) {
      ASSERT_TRUE(client.SendRaw(c.sends));
    }
  }
  // Whatever the kernel has queued is taken, without the clock moving.
  void Serve() {
    for (int i = 0; i < 3; ++i) server::RelayWhileWaiting(server.state, 1);
  }

  TestServer server{WithAdminPort()};
};

// 64 connections held and renewed from one address, each before the port
// would let it go, while a scraper asks every second for ten seconds: every
// scrape is answered in the turn it arrives.
TEST_P(AdminPortUnderAbuse, EveryScrapeIsAnsweredAtOnce) {
  constexpr int kHeld = 64;
  constexpr int kStepMs = 100;
  constexpr int kRenewedPerStep = 8;  // each lives 800 ms
  std::vector<LoopbackClient> held(kHeld);
  for (int i = 0; i < kHeld; ++i) {
    Open(held[static_cast<std::size_t>(i)]);
    if (i % 8 == 7) Serve();
  }
  int scrapes = 0;
  for (int step = 0; step < 100; ++step) {
    for (int i = 0; i < kRenewedPerStep; ++i) Open(held[static_cast<std::size_t>((step * kRenewedPerStep + i) % kHeld)]);
    Serve();
    server.Advance(kStepMs);
    server.Pass();
    EXPECT_LE(server.plane.port.ConnectionCount(), http::Listener::kMaxConnections);
    if (step % 10 != 9) continue;
    LoopbackClient scraper;
    ASSERT_TRUE(scraper.Connect(server.AdminPort()));
    ASSERT_TRUE(scraper.SendRaw(kScrape));
    // Bounded, and the server's clock stands still meanwhile.
    std::optional<std::string> answer = AwaitAnswer(server, scraper);
    ASSERT_TRUE(answer.has_value()) << "scrape " << scrapes << " was not answered";
    EXPECT_EQ(answer->substr(0, 15), "HTTP/1.0 200 OK") << "scrape " << scrapes;
    ++scrapes;
  }
  EXPECT_EQ(scrapes, 10);
}

INSTANTIATE_TEST_SUITE_P(Cases, AdminPortUnderAbuse, ::testing::ValuesIn(kAbuse), testing_support::CaseName());

// A local user without the token connects from 127.0.0.1, as every local
// program does, once a millisecond and sends nothing. The operator's
// request comes whole, but just after the loop took its connect and while
// newcomers wait for the loop's next turn: each of 60 is answered.
TEST(AdminPortUnderAbuse, SilentConnectionsEveryMillisecondCostNoWholeRequest) {
  TestServer server(WithAdminPort());
  auto serve = [&] {
    for (int i = 0; i < 3; ++i) server::RelayWhileWaiting(server.state, 1);
  };
  std::deque<LoopbackClient> flood;
  auto connectSilently = [&] {
    flood.emplace_back();
    EXPECT_TRUE(flood.back().Connect(server.AdminPort()));
    server.Advance(1);
    // The flood lets go of its oldest as the port closes them.
    if (flood.size() > 2 * http::Listener::kMaxConnections) flood.pop_front();
  };
  constexpr int kRequests = 60;
  constexpr int kWaitingNewcomers = 40;  // more than one address's share
  int answered = 0;
  for (int request = 0; request < kRequests; ++request) {
    for (int ms = 0; ms < 16; ++ms) {
      connectSilently();
      serve();
    }
    LoopbackClient operatorTool;
    ASSERT_TRUE(operatorTool.Connect(server.AdminPort()));
    serve();  // its connect is taken; its request has not come yet
    connectSilently();
    ASSERT_TRUE(operatorTool.SendRaw("GET /api/v1/status HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
    for (int i = 1; i < kWaitingNewcomers; ++i) connectSilently();
    std::optional<std::string> answer = AwaitAnswer(server, operatorTool);
    answered += answer.has_value() && answer->starts_with("HTTP/1.0 200 OK") ? 1 : 0;
  }
  EXPECT_EQ(answered, kRequests) << kRequests - answered << " of " << kRequests << " requests lost";
}

// One address holds half the places at most; a newcomer over its share takes
// the place of that address's oldest connection that is not being answered,
// and with every place taken, that of the address that holds the most.
TEST(AdminPort, ANewcomerTakesThePlaceOfTheOldestNotBeingAnswered) {
  TestServer server(WithAdminPort());
  auto serve = [&] {
    for (int i = 0; i < 3; ++i) server::RelayWhileWaiting(server.state, 1);
  };
  constexpr int kShare = http::Listener::kMaxPerAddress;
  std::vector<LoopbackClient> first(kShare);
  for (LoopbackClient& client : first) {
    ASSERT_TRUE(client.Connect(server.AdminPort()));
    serve();
  }
  EXPECT_EQ(server.plane.port.ConnectionCount(), kShare);
  LoopbackClient over;
  ASSERT_TRUE(over.Connect(server.AdminPort()));
  serve();
  EXPECT_EQ(server.plane.port.ConnectionCount(), kShare) << "its own address's share";
  EXPECT_TRUE(first[0].WaitForClose(100)) << "the oldest of its address went";
  EXPECT_FALSE(first[1].WaitForClose(0));

  std::vector<LoopbackClient> second(kShare);
  for (LoopbackClient& client : second) {
    ASSERT_TRUE(client.ConnectFrom("127.0.0.2", server.AdminPort()));
    serve();
  }
  EXPECT_EQ(server.plane.port.ConnectionCount(), http::Listener::kMaxConnections);
  // Every place taken: 127.0.0.1 and 127.0.0.2 hold as many; one of them gives
  // its oldest up, and the newcomer is answered.
  LoopbackClient third;
  ASSERT_TRUE(third.ConnectFrom("127.0.0.3", server.AdminPort()));
  ASSERT_TRUE(third.SendRaw(kScrape));
  std::optional<std::string> answer = AwaitAnswer(server, third);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->substr(0, 15), "HTTP/1.0 200 OK");
  EXPECT_TRUE(first[1].WaitForClose(100) || second[0].WaitForClose(100));
}

// A connection that has sent no whole request within a second is let go:
// a silent one closed, half a request told why with a 408.
TEST(AdminPort, ARequestNotWholeWithinASecondEndsTheConnection) {
  TestServer server(WithAdminPort());
  LoopbackClient silent;
  LoopbackClient half;
  ASSERT_TRUE(silent.Connect(server.AdminPort()));
  ASSERT_TRUE(half.Connect(server.AdminPort()));
  ASSERT_TRUE(half.SendRaw("GET /metrics HTTP/1.1\r\n"));
  server::RelayWhileWaiting(server.state, 20);
  server.Advance(http::Listener::kRequestTimeLimitMs);
  server.Pass();
  EXPECT_EQ(server.plane.port.ConnectionCount(), 2) << "not before its second is over";
  server.Advance(1);
  server.Pass();
  EXPECT_TRUE(silent.WaitForClose());
  std::optional<std::string> answer = half.ReadUntilEnd(200);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->substr(0, 28), "HTTP/1.0 408 Request Timeout");
}

// As the slots' ports are: tried again every second, and said once it
// listens. Who holds it meanwhile is named: it may wait for the token.
TEST(AdminPort, ThatCannotOpenIsTriedEverySecondUntilItListens) {
  std::unique_ptr<PortHolder> other;
  TestServer server(WithAdminPort(), TestServer::kStartTick, [&](server::ServerState& state) {
    other = std::make_unique<PortHolder>(state.settings.METRICS_PORT);
  });
  std::string port = std::to_string(server.AdminPort());
  std::string program;
  std::getline(std::ifstream("/proc/self/comm"), program);
  EXPECT_EQ(server.TakeConsole(), "The metrics port " + port + " cannot be opened: Address already in use; held by process " +
                                      std::to_string(::getpid()) + " (" + program + ") of " +
                                      platform::UserText(::geteuid()) + "; trying again every second.\n");
  server.Advance(1000);
  server.Pass();
  EXPECT_EQ(server.TakeConsole().find("metrics port"), std::string::npos) << "said once";
  other.reset();
  server.Advance(999);
  server.Pass();
  EXPECT_EQ(server.TakeConsole().find("metrics port"), std::string::npos) << "not before its second";
  server.Advance(1);
  server.Pass();
  EXPECT_NE(server.TakeConsole().find("The metrics port " + port + " listens again.\n"), std::string::npos);
  LoopbackClient scraper;
  ASSERT_TRUE(scraper.Connect(server.AdminPort()));
  ASSERT_TRUE(scraper.SendRaw(kScrape));
  std::optional<std::string> answer = AwaitAnswer(server, scraper);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->substr(0, 15), "HTTP/1.0 200 OK");
}

}  // namespace
