#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/Arrivals.h"
#include "session/Relay.h"
#include "support/TestServer.h"

namespace {

using testing_support::LoopbackClient;
using testing_support::TestServer;
using Messages = std::vector<std::string>;

// A session of `players` clients on the given slots, formed at `startTick`;
// the start messages are already read.
class Relay : public ::testing::Test {
 protected:
  void Form(std::vector<int> slots, platform::Tick startTick = TestServer::kStartTick) {
    settings::ServerSettings settings;
    settings.NUM_OF_CLIENTS = 10;
    settings.CLIENTS_PER_GROUP = static_cast<int>(slots.size());
    server = std::make_unique<TestServer>(settings, startTick);
    for (int slot : slots) {
      players.emplace_back();
      ASSERT_TRUE(players.back().Connect(server->SlotPort(slot)));
    }
    server->Pass();
    for (LoopbackClient& player : players) ASSERT_EQ(player.ReceiveAll(50).size(), 3u);
    server->state.settings.CLIENTS_PER_GROUP = 100;
  }

  std::unique_ptr<TestServer> server;
  std::vector<LoopbackClient> players;
};

TEST_F(Relay, PassesEachMessageOnUnchangedInOrderOfArrival) {
  Form({1, 3, 7});
  // Two messages in one segment from player 2, then one from player 0. Within
  // one wait the system reports ready sockets in an order of its own, so the
  // second sender comes a turn later.
  ASSERT_TRUE(players[2].SendRaw(std::string("MSG2a\0MSG2b\0", 12)));
  server->Pass();
  ASSERT_TRUE(players[0].Send("MSG0 \x01\xfe"));
  server->Pass();
  EXPECT_EQ(players[0].ReceiveAll(50), (Messages{"MSG2a", "MSG2b"}));
  EXPECT_EQ(players[1].ReceiveAll(50), (Messages{"MSG2a", "MSG2b", "MSG0 \x01\xfe"}));
  EXPECT_EQ(players[2].ReceiveAll(50), (Messages{"MSG0 \x01\xfe"}));
}

TEST_F(Relay, ShortMessagesAndKeepAlivesGoNoFurther) {
  Form({0, 1});
  ASSERT_TRUE(players[0].Send("W"));
  ASSERT_TRUE(players[0].Send("Q"));
  ASSERT_TRUE(players[0].Send(""));
  server->Pass();
  EXPECT_EQ(players[1].ReceiveAll(50), Messages{});
  EXPECT_EQ(server->state.sessionList.Current()->turnOwner, -1);
}

TEST_F(Relay, OnlyAKeepAliveHoldsAPlayerAndTheLimitIsStrict) {
  Form({0, 1, 2});
  server->Advance(20000);
  ASSERT_TRUE(players[0].Send("W"));
  ASSERT_TRUE(players[1].Send("FIRgame messages do not count"));
  server->Pass();
  server->Advance(25000);  // 45000 ms since the session's start
  ASSERT_TRUE(players[2].Send("W"));
  server->Pass();
  EXPECT_EQ(server->state.sessionList.Current()->activeCount, 3);
  server->Advance(1);
  server->Pass();
  EXPECT_TRUE(players[1].WaitForClose());
  EXPECT_EQ(server->state.sessionList.Current()->activeCount, 2);
  EXPECT_EQ(players[0].ReceiveAll(50), (Messages{"FIRgame messages do not count", "KIL1", "RND1000001"}));
}

TEST_F(Relay, TheIdleClockWorksAcrossTheWrapOfTheTick) {
  Form({0, 1}, 4294960000u);
  server->Advance(37296);  // the tick is 30000 now
  server->Pass();
  EXPECT_EQ(server->state.sessionList.Current()->activeCount, 2);
}

TEST_F(Relay, ADroppedPlayerIsAnnouncedWithASeedThatWraps) {
  Form({0, 1, 2}, 4294967295u);
  players[2].Close();
  server->Pass();
  for (int k : {0, 1}) EXPECT_EQ(players[k].ReceiveAll(50), (Messages{"KIL2", "RND1"})) << "player " << k;
  // Later passes pass over the dropped slot.
  players[0].Send("MSGstill two");
  server->Pass();
  EXPECT_EQ(players[1].ReceiveAll(50), Messages{"MSGstill two"});
}

TEST_F(Relay, ASessionLeftWithOnePlayerEndsAndDisconnectsIt) {
  Form({0, 1});
  players[0].Close();
  server->Pass();
  EXPECT_EQ(players[1].ReceiveAll(50), (Messages{"KIL0", "RND1000000"}));
  EXPECT_TRUE(players[1].WaitForClose());
  EXPECT_TRUE(server->state.sessionList.IsEmpty());
  EXPECT_NE(server->TakeConsole().find("NUM OF SESSIONS: 1 \n"), std::string::npos);
  EXPECT_FALSE(server->state.Slot(1).IsConnected());
}

TEST_F(Relay, ANewClientOnADroppedPlayersPortIsLeftAloneWhenTheSessionEnds) {
  Form({0, 1, 2});
  players[1].Close();
  server->Pass();
  LoopbackClient newcomer;
  ASSERT_TRUE(newcomer.Connect(server->SlotPort(1)));
  server->Pass();
  ASSERT_EQ(server->state.gatheringCount, 1);
  players[0].Close();
  server->Pass();
  EXPECT_TRUE(server->state.sessionList.IsEmpty());
  EXPECT_TRUE(players[2].WaitForClose());
  EXPECT_TRUE(server->state.Slot(1).IsConnected());
  EXPECT_EQ(server->state.SessionStamp(1), 0u);
}

// A client that sends faster than the server reads must not hold the others:
// each readiness of its socket gives it one turn of a bounded length.
TEST_F(Relay, AFloodingPlayerTakesOneBoundedTurnAtATime) {
  Form({0, 1, 2});
  // The shortest messages that are relayed: one read brings more than a turn takes.
  constexpr int kFlood = 2000;
  auto text = [](int i) { return std::string{static_cast<char>('A' + i % 26), static_cast<char>('a' + i / 26 % 26)}; };
  std::string flood;
  for (int i = 0; i < kFlood; ++i) flood += text(i) + '\0';
  ASSERT_TRUE(players[0].SendRaw(flood));
  ASSERT_TRUE(players[1].Send("MSGquiet"));
  for (int turn = 0; turn < 4 * kFlood / session::kMaxMessagesPerTurn; ++turn) server::RelayWhileWaiting(server->state, 0);
  server->Pass();

  Messages heard = players[2].ReceiveAll(100);
  auto quiet = std::find(heard.begin(), heard.end(), "MSGquiet");
  ASSERT_NE(quiet, heard.end());
  EXPECT_LE(quiet - heard.begin(), session::kMaxMessagesPerTurn);
  heard.erase(quiet);
  Messages expected;
  for (int i = 0; i < kFlood; ++i) expected.push_back(text(i));
  EXPECT_EQ(heard, expected);
  EXPECT_EQ(players[1].ReceiveAll(100), expected);
}

}  // namespace
