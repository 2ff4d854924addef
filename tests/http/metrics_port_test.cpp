#include <gtest/gtest.h>

#include <string>

#include "platform/Tick.h"
#include "http/Listener.h"
#include "support/LoopbackClient.h"

namespace {

using testing_support::LoopbackClient;

// Far more than the socket buffers on both sides hold: the answer can only
// go out in pieces, on later passes.
const std::string kHugeBody(16 << 20, 'x');
// The port's tokens on its own poller.
constexpr std::uint32_t kFirstToken = 100;

// The port alone on a poller of its own, answering with kHugeBody.
class HugeAnswer : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetManualTick(1000);
    ASSERT_TRUE(poller.Open());
    portNumber = testing_support::FindFreeBasePort(1);
    ASSERT_EQ(port.Open(&poller, portNumber, kFirstToken), 1);
  }
  void TearDown() override {
    port.Close();
    platform::UseSystemTick();
  }

  // One wait of the poller, its readiness served as the server serves it.
  void Serve() {
    std::uint32_t tokens[8];
    int ready = poller.Wait(10, tokens, 8);
    for (int i = 0; i < ready; ++i) port.ServeReady(tokens[i]);
    if (port.HasRequestsWaiting()) port.AnswerWaiting([](const http::Request&) {
      http::Answer answer;
      answer.body = kHugeBody;
      return answer;
    });
  }

  LoopbackClient Request() {
    LoopbackClient scraper;
    EXPECT_TRUE(scraper.Connect(portNumber, 4096));
    EXPECT_TRUE(scraper.SendRaw("GET /metrics HTTP/1.0\r\n\r\n"));
    for (int round = 0; round < 10 && port.ConnectionCount() == 0; ++round) Serve();
    Serve();
    return scraper;
  }

  platform::Poller poller;
  http::Listener port;
  int portNumber = 0;
};

TEST_F(HugeAnswer, WhatDoesNotGoOutAtOnceFollowsOnLaterPasses) {
  LoopbackClient scraper = Request();
  std::optional<std::string> response;
  int passes = 0;
  for (; passes < 2000 && !response; ++passes) {
    port.ServePass();
    response = scraper.ReadUntilEnd(5);
  }
  ASSERT_TRUE(response.has_value());
  EXPECT_GT(passes, 1);
  std::size_t headEnd = response->find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos);
  EXPECT_EQ(response->substr(headEnd + 4), kHugeBody);
}

TEST_F(HugeAnswer, AScraperThatDoesNotReadIsClosedAfterItsTime) {
  LoopbackClient scraper = Request();
  port.ServePass();
  EXPECT_EQ(port.ConnectionCount(), 1);
  platform::AdvanceManualTick(http::Listener::kConnectionTimeLimitMs);
  port.ServePass();
  EXPECT_EQ(port.ConnectionCount(), 1) << "closed only after its time";
  platform::AdvanceManualTick(1);
  port.ServePass();
  EXPECT_EQ(port.ConnectionCount(), 0);
  EXPECT_TRUE(scraper.WaitForClose());
}

}  // namespace
