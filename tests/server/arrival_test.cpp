#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server/Arrivals.h"
#include "support/TestNames.h"
#include "support/TestServer.h"

namespace {

using testing_support::LoopbackClient;
using testing_support::TestServer;
using Messages = std::vector<std::string>;

// A session of `count` players on slots 0 upwards, formed and started.
class Arrival : public ::testing::Test {
 protected:
  void Form(int count) {
    settings::ServerSettings settings;
    settings.NUM_OF_CLIENTS = 6;
    settings.CLIENTS_PER_GROUP = count;
    server = std::make_unique<TestServer>(settings);
    for (int slot = 0; slot < count; ++slot) {
      players.emplace_back();
      ASSERT_TRUE(players.back().Connect(server->SlotPort(slot)));
    }
    server->Pass();
    for (LoopbackClient& player : players) ASSERT_EQ(player.ReceiveAll(50).size(), 3u);
    server->TakeConsole();
  }

  // Serves what becomes readable within a few milliseconds, without a pass.
  void ServeArrivals() { server::RelayWhileWaiting(server->state, 20); }

  std::unique_ptr<TestServer> server;
  std::vector<LoopbackClient> players;
};

TEST_F(Arrival, AGameMessageIsRelayedBetweenPasses) {
  Form(3);
  ASSERT_TRUE(players[1].Send("FIRnow"));
  ServeArrivals();
  EXPECT_EQ(players[0].ReceiveAll(50), Messages{"FIRnow"});
  EXPECT_EQ(players[2].ReceiveAll(50), Messages{"FIRnow"});
  EXPECT_EQ(server->TakeConsole(), "") << "no pass ran";
}

TEST_F(Arrival, EachSendersOrderIsKeptWhenTheyInterleave) {
  Form(3);
  Messages from0, from1;
  for (int round = 0; round < 50; ++round) {
    for (int p : {0, 1}) {
      std::string text = "MSG" + std::to_string(p) + "-" + std::to_string(round);
      ASSERT_TRUE(players[p].Send(text));
      (p == 0 ? from0 : from1).push_back(text);
    }
    if (round % 7 == 0) ServeArrivals();
  }
  ServeArrivals();
  Messages heard = players[2].ReceiveAll(100);
  Messages heard0, heard1;
  for (const std::string& text : heard) (text[3] == '0' ? heard0 : heard1).push_back(text);
  EXPECT_EQ(heard0.size(), from0.size());
  EXPECT_EQ(heard1.size(), from1.size());
  EXPECT_EQ(heard0, from0);
  EXPECT_EQ(heard1, from1);
  EXPECT_EQ(players[0].ReceiveAll(50), from1);
  EXPECT_EQ(players[1].ReceiveAll(50), from0);
}

TEST_F(Arrival, APlayerThatFailsBetweenPassesIsRemovedAsThePassWouldRemoveIt) {
  Form(3);
  players[1].Close();
  ServeArrivals();
  for (int k : {0, 2}) EXPECT_EQ(players[k].ReceiveAll(50), (Messages{"KIL1", "RND1000001"})) << "player " << k;
  EXPECT_FALSE(server->state.Slot(1).IsConnected());
  EXPECT_FALSE(server->state.sessionList.IsEmpty());
}

TEST_F(Arrival, ASessionLeftWithOnePlayerEndsAtOnceAndTheNextPassCountsIt) {
  Form(2);
  players[0].Close();
  ServeArrivals();
  EXPECT_EQ(players[1].ReceiveAll(50), (Messages{"KIL0", "RND1000000"}));
  EXPECT_TRUE(players[1].WaitForClose());
  EXPECT_TRUE(server->state.sessionList.IsEmpty());
  server->Pass();
  EXPECT_NE(server->TakeConsole().find("NUM OF SESSIONS: 1 \n"), std::string::npos);
  server->Pass();
  EXPECT_NE(server->TakeConsole().find("NUM OF SESSIONS: 0 \n"), std::string::npos);
}

TEST_F(Arrival, FiveHundredTwelveBytesWithoutNulSilenceOnlyThatPlayer) {
  Form(3);
  ASSERT_TRUE(players[0].SendRaw(std::string(512, 'x')));
  ASSERT_TRUE(players[0].Send("FIRnever framed"));
  ASSERT_TRUE(players[1].Send("FIRstill heard"));
  ServeArrivals();
  server->Pass();
  EXPECT_EQ(players[2].ReceiveAll(50), Messages{"FIRstill heard"});
  EXPECT_TRUE(server->state.Slot(0).IsConnected());
  // The silent player is gone once its idle time has run out; the others keep talking.
  players[1].Send("W");
  players[2].Send("W");
  server->Advance(45001);
  players[1].Send("W");
  players[2].Send("W");
  server->Pass();
  EXPECT_FALSE(server->state.Slot(0).IsConnected());
  EXPECT_EQ(players[1].ReceiveAll(50), (Messages{"KIL0", "RND1000000"}));
}

// The real loop on the real clock: relays do not make passes come faster, and
// a stop request ends the wait at once.
TEST_F(Arrival, TheLoopKeepsItsPassesWhileRelayingAndStopsWhenAsked) {
  Form(2);
  ASSERT_TRUE(server->state.stopEvent.Create());
  auto started = std::chrono::steady_clock::now();
  std::thread loop([&] { server::RunLoop(server->state); });
  int sent = 0;
  for (; sent < 40; ++sent) {
    ASSERT_TRUE(players[0].Send("MSG" + std::to_string(sent)));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Messages heard = players[1].ReceiveAll(200);
  server->state.stopEvent.Set();
  loop.join();
  auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

  EXPECT_EQ(heard.size(), static_cast<size_t>(sent));
  std::string console = server->TakeConsole();
  int passes = 0;
  for (size_t at = 0; (at = console.find("TOTAL CLIENTS:", at)) != std::string::npos; ++at) ++passes;
  EXPECT_LE(passes, ran.count() / 100 + 1) << "a pass starts 100 ms after the previous one at the earliest";
  EXPECT_GE(passes, 1);
}

// The pause after a pass relays too, and a stop request waits for its end as
// it waits for the end of the pass.
TEST_F(Arrival, ThePauseRelaysAndAStopWaitsForItsEnd) {
  Form(2);
  ASSERT_TRUE(server->state.stopEvent.Create());
  server->state.poller.Watch(server->state.stopEvent.WaitHandle(), server::kStopToken);
  server->state.stopEvent.Set();
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    players[0].Send("FIRduring the pause");
  });
  server::RelayDuringPause(server->state, 300);
  late.join();
  EXPECT_EQ(players[1].ReceiveAll(50), Messages{"FIRduring the pause"});
  EXPECT_FALSE(server::RelayWhileWaiting(server->state, 1000)) << "the wait before a pass ends on the stop";
}

// Whatever a client sent in the lobby, its socket is read again once the
// inbox has room: in its session its messages are relayed between passes, and
// its keep-alives hold it.
struct LobbyBurstCase {
  const char* name;
  int burstBytes;        // "W" keep-alives sent at once in the lobby
  int passesWithTwoW;    // passes in the lobby, each with two keep-alives sent before it
};
PRINT_CASE_BY_NAME(LobbyBurstCase)

const LobbyBurstCase kLobbyBursts[] = {
    {"half an inbox at once", 520, 0},
    {"a little more than the inbox at once", 1040, 0},
    {"several inboxes at once", 4000, 0},
    {"two keep-alives a pass for a long run", 0, 1200},
};

class LobbyBurst : public ::testing::TestWithParam<LobbyBurstCase> {};

TEST_P(LobbyBurst, LeavesThePlayerHeardInItsSession) {
  const LobbyBurstCase& c = GetParam();
  settings::ServerSettings settings;
  settings.NUM_OF_CLIENTS = 2;
  settings.CLIENTS_PER_GROUP = 2;
  TestServer server(settings);
  LoopbackClient talker = server.Join(0);
  std::string keepAlives;
  for (int i = 0; i < c.burstBytes / 2; ++i) keepAlives += std::string("W", 2);
  ASSERT_TRUE(talker.SendRaw(keepAlives));
  for (int pass = 0; pass < c.passesWithTwoW; ++pass) {
    ASSERT_TRUE(talker.SendRaw(std::string("W\0W\0", 4)));
    server.Pass();
  }
  server.Pass();
  LoopbackClient other = server.Join(1);
  ASSERT_FALSE(server.state.sessionList.IsEmpty());
  // The keep-alives still waiting are read by the next passes.
  for (int pass = 0; pass < 4; ++pass) {
    server::RelayWhileWaiting(server.state, 5);
    server.Pass();
  }
  other.ReceiveAll(20);

  for (int round = 0; round < 3; ++round) {
    std::string shot = "MSG" + std::to_string(round);
    ASSERT_TRUE(talker.Send(shot));
    ASSERT_TRUE(talker.Send("W"));
    ASSERT_TRUE(other.Send("W"));
    server::RelayWhileWaiting(server.state, 20);
    EXPECT_EQ(other.ReceiveAll(50), Messages{shot}) << "round " << round;
    server.Advance(30000);
    server.Pass();
    ASSERT_TRUE(server.state.Slot(0).IsConnected()) << "dropped in round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LobbyBurst, ::testing::ValuesIn(kLobbyBursts), testing_support::CaseName());

}  // namespace
