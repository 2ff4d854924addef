#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/Arrivals.h"
#include "server/Drain.h"
#include "support/AdminClient.h"
#include "support/TestServer.h"

namespace {

using testing_support::AdminReply;
using testing_support::CallApi;
using testing_support::LoopbackClient;
using testing_support::TestServer;

settings::ServerSettings TwoPerSession(int drainSeconds = 0) {
  settings::ServerSettings settings = testing_support::WithAdminApi(5, 2);
  settings.DRAIN_SECONDS = drainSeconds;
  return settings;
}

// A server whose stop event the drain can set, and a session of two on slots 0 and 1.
class Drain : public testing::Test {
 protected:
  explicit Drain(int drainSeconds = 0) : server_(TwoPerSession(drainSeconds)) {}

  void SetUp() override {
    ASSERT_TRUE(server_.state.stopEvent.Create());
    ASSERT_TRUE(first_.Connect(server_.SlotPort(0)));
    ASSERT_TRUE(second_.Connect(server_.SlotPort(1)));
    server_.Pass();
    ASSERT_EQ(first_.ReceiveAll(50).size(), 3u);
    ASSERT_EQ(second_.ReceiveAll(50).size(), 3u);
    ASSERT_NE(server_.state.sessionList.Head(), nullptr);
  }

  bool Stopped() const { return server_.state.stopEvent.IsSet(); }
  // Passes, with a short wait before each, until the server stops (bounded).
  void PassUntilStopped() {
    for (int i = 0; i < 100 && !Stopped(); ++i) {
      server::RelayWhileWaiting(server_.state, 10);
      server_.Pass();
    }
  }
  std::string StopCause() const {
    const char* cause = server_.state.requests.StopCause();
    return cause != nullptr ? cause : "";
  }

  TestServer server_;
  LoopbackClient first_;
  LoopbackClient second_;
};

TEST_F(Drain, TheSessionPlaysOnNothingNewStartsAndTheServerStopsWhenItEnds) {
  LoopbackClient waiting = server_.Join(2);
  AdminReply reply = CallApi(server_, "POST", "/api/v1/drain");
  ASSERT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(reply.body["sessions_left"], 1);
  EXPECT_TRUE(reply.body["grace_seconds"].is_null());
  // The lobby is let go and no free slot listens.
  EXPECT_TRUE(waiting.WaitForClose());
  LoopbackClient late;
  EXPECT_FALSE(late.Connect(server_.SlotPort(3)));
  server_.Pass();
  EXPECT_EQ(server_.state.lobbyClientsDropped, 1u);

  // The game goes on.
  ASSERT_TRUE(first_.Send("FIR 10"));
  server_.Pass();
  EXPECT_EQ(second_.Receive(), "FIR 10");
  server_.Advance(40000);
  server_.Pass();
  EXPECT_FALSE(Stopped());
  AdminReply status = CallApi(server_, "GET", "/api/v1/status", "", "");
  EXPECT_EQ(status.body["draining"], true);
  EXPECT_TRUE(status.body["drain_seconds_left"].is_null());
  EXPECT_EQ(status.body["sessions_running"], 1);
  EXPECT_NE(CallApi(server_, "GET", "/metrics").text.find("\npelvorin_draining 1\n"), std::string::npos);

  // A player leaves: the session ends, and with it the drain.
  first_.Close();
  PassUntilStopped();
  EXPECT_TRUE(Stopped());
  EXPECT_TRUE(second_.WaitForClose());
  EXPECT_EQ(StopCause(), "drained");
  // Its slots never listen again, not even once the ports' watch looks.
  server_.Advance(2000);
  server_.Pass();
  LoopbackClient again;
  EXPECT_FALSE(again.Connect(server_.SlotPort(0)));
  std::string console = server_.TakeConsole();
  EXPECT_NE(console.find("Admin API: draining: the free client slots stop listening, 1 lobby clients were let go and "
                         "no session forms; 1 sessions play on until they end, then the server stops.\n"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("Drained: every session has ended; the server stops.\n"), std::string::npos) << console;
  EXPECT_EQ(console.find("cannot listen"), std::string::npos) << console;
}

TEST_F(Drain, WhenTheGraceIsOverTheServerStopsWithTheSessionStillRunning) {
  AdminReply reply = CallApi(server_, "POST", "/api/v1/drain", R"({"grace_seconds": 30})");
  ASSERT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(reply.body["grace_seconds"], 30);
  server_.Advance(29000);
  server_.Pass();
  EXPECT_FALSE(Stopped());
  EXPECT_EQ(CallApi(server_, "GET", "/api/v1/status", "", "").body["drain_seconds_left"], 1);
  server_.Advance(1000);
  server_.Pass();
  EXPECT_TRUE(Stopped());
  EXPECT_EQ(StopCause(), "drain time over");
  EXPECT_NE(server_.TakeConsole().find("The drain's time is over: 1 sessions end and 2 players are disconnected"),
            std::string::npos);
}

TEST_F(Drain, TheApiRefusesAGraceItCannotKeep) {
  for (const char* body : {R"({"grace_seconds": -1})", R"({"grace_seconds": 604801})", R"({"grace_seconds": "1m"})",
                           R"({"grace": 5})"}) {
    EXPECT_EQ(CallApi(server_, "POST", "/api/v1/drain", body).status, 400) << body;
  }
  EXPECT_FALSE(server_.state.drain.active);
  EXPECT_EQ(CallApi(server_, "POST", "/api/v1/drain", "", "").status, 401);
  EXPECT_FALSE(server_.state.drain.active);
}

// A stop request (SIGTERM, the service's stop) and DRAIN_SECONDS.
class StopRequest : public Drain {
 protected:
  StopRequest() : Drain(120) {}
};

TEST_F(StopRequest, DrainsForDrainSecondsAndASecondKeepsTheEarlierEnd) {
  server::AskedToStop(server_.state, "SIGTERM");
  EXPECT_FALSE(Stopped());
  EXPECT_TRUE(server_.state.drain.active);
  server_.Advance(100000);
  server::AskedToStop(server_.state, "SIGTERM");
  EXPECT_NE(server_.TakeConsole().find("SIGTERM: already draining, 20 s left.\n"), std::string::npos);
  server_.Advance(20000);
  server_.Pass();
  EXPECT_TRUE(Stopped());
}

TEST_F(StopRequest, WithoutDrainSecondsStopsAtOnce) {
  server_.state.settings.DRAIN_SECONDS = 0;
  server::AskedToStop(server_.state, "SIGTERM");
  EXPECT_TRUE(Stopped());
  EXPECT_FALSE(server_.state.drain.active);
  EXPECT_EQ(StopCause(), "SIGTERM");
}

TEST_F(StopRequest, ShortensAnOpenEndedDrainToDrainSeconds) {
  server::StartDrain(server_.state, -1, "test");
  server::AskedToStop(server_.state, "SIGTERM");
  EXPECT_EQ(server::Draining(server_.state).secondsLeft, 120u);
}

}  // namespace
