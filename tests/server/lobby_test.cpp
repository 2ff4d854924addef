#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/Arrivals.h"
#include "support/TestNames.h"
#include "support/TestServer.h"

namespace {

using testing_support::LoopbackClient;
using testing_support::TestServer;
using Messages = std::vector<std::string>;

settings::ServerSettings Lobby(int group = 10, int gatherTime = 90000) {
  settings::ServerSettings settings;
  settings.NUM_OF_CLIENTS = 4;
  settings.CLIENTS_PER_GROUP = group;
  settings.GATHER_TIME = gatherTime;
  return settings;
}

// The idle rule, from an ordinary tick and from one that wraps past 2^32 on the way.
class LobbyIdle : public ::testing::TestWithParam<platform::Tick> {};

TEST_P(LobbyIdle, OnlyAnExactKeepAliveHoldsAClientAndTheLimitIsStrict) {
  TestServer server(Lobby(), GetParam());
  LoopbackClient keeper = server.Join(0);
  LoopbackClient chatter = server.Join(1);
  server.Advance(30000);
  keeper.Send("W");
  chatter.Send("WX");
  server.Pass();
  server.Advance(15000);  // 45000 ms since the second accept
  server.Pass();
  EXPECT_TRUE(server.state.Slot(1).IsConnected()) << "exactly 45000 ms is still allowed";
  server.Advance(1);
  server.Pass();
  EXPECT_FALSE(server.state.Slot(1).IsConnected());
  EXPECT_TRUE(chatter.WaitForClose());
  EXPECT_TRUE(server.state.Slot(0).IsConnected());
  EXPECT_EQ(server.state.gatheringCount, 1);
  // Without another "W", the keeper goes 45001 ms after its keep-alive.
  server.Advance(45000 - 15001);
  server.Pass();
  EXPECT_TRUE(server.state.Slot(0).IsConnected());
  server.Advance(1);
  server.Pass();
  EXPECT_FALSE(server.state.Slot(0).IsConnected());
  EXPECT_EQ(server.state.gatheringCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Ticks, LobbyIdle, ::testing::Values(1000000u, 0xFFFFFFFFu - 40000u));

TEST(Lobby, AClientCountsFromThePassAfterItsAcceptAndStillInThePassItIsDropped) {
  TestServer server(Lobby());
  LoopbackClient client;
  ASSERT_TRUE(client.Connect(server.SlotPort(2)));
  server.Pass();
  EXPECT_EQ(server.TakeConsole(), "TOTAL CLIENTS: 0 \nNUM OF SESSIONS: 0 \nNUM GATHERING: 1 \nPOSSIBILE: 10 \n\n");
  client.Close();
  server.Pass();
  EXPECT_EQ(server.TakeConsole(), "TOTAL CLIENTS: 1 \nNUM OF SESSIONS: 0 \nNUM GATHERING: 0 \nPOSSIBILE: 10 \n\n");
  server.Pass();
  EXPECT_EQ(server.TakeConsole(), "TOTAL CLIENTS: 0 \nNUM OF SESSIONS: 0 \nNUM GATHERING: 0 \nPOSSIBILE: 10 \n\n");
  // The port listens again.
  EXPECT_TRUE(client.Connect(server.SlotPort(2)));
}

TEST(Lobby, ASingleClientGetsNoCountdownAndFormsNoSessionByTime) {
  TestServer server(Lobby(10, 1000));
  LoopbackClient client = server.Join(0);
  for (int i = 0; i < 5; ++i) {
    server.Advance(500);
    client.Send("W");
    server.Pass();
  }
  EXPECT_EQ(client.ReceiveAll(50), Messages{});
  EXPECT_TRUE(server.state.sessionList.IsEmpty());
}

struct CountdownCase {
  const char* name;
  int gatherTime;
  std::uint32_t elapsed;  // since the second client was accepted
  const char* expected;   // nullptr: no countdown in that pass
};
PRINT_CASE_BY_NAME(CountdownCase)


const CountdownCase kCountdowns[] = {
    {"not yet at 100 ms", 90000, 100, nullptr},
    {"first at 101 ms", 90000, 101, "TTG89"},
    {"seconds are cut, not rounded", 90000, 1101, "TTG88"},
    {"last before 120000 ms", 150000, 119999, "TTG30"},
    {"none from 120000 ms on", 150000, 120000, nullptr},
    {"time just run out says 0", 5000, 5000, "TTG0"},
    {"a negative gathering time counts as a long one", -1, 1000, "TTG4294966"},
};

class Countdown : public ::testing::TestWithParam<CountdownCase> {};

TEST_P(Countdown, GoesToEveryLobbyClientInItsWindow) {
  const CountdownCase& c = GetParam();
  TestServer server(Lobby(10, c.gatherTime));
  LoopbackClient first = server.Join(0);
  LoopbackClient second = server.Join(3);
  server.Advance(c.elapsed);
  first.Send("W");
  second.Send("W");
  server.Pass();
  Messages expected = c.expected ? Messages{c.expected} : Messages{};
  EXPECT_EQ(first.ReceiveAll(50), expected);
  EXPECT_EQ(second.ReceiveAll(50), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Countdown, ::testing::ValuesIn(kCountdowns), testing_support::CaseName());

TEST(Lobby, WhenTheTimeRunsOutTheLastCountdownSaysZeroAndTheSessionForms) {
  TestServer server(Lobby(10, 5000));
  LoopbackClient first = server.Join(0);
  LoopbackClient second = server.Join(1);
  server.Advance(5001);
  server.Pass();
  Messages got = first.ReceiveAll(50);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "TTG0");
  EXPECT_EQ(got[1].substr(0, 3), "RND");
  EXPECT_EQ(got[3], "NUP2");
}

TEST(Lobby, TheClientThatFillsTheGroupGetsTheCountdownThenTheSession) {
  TestServer server(Lobby(3));
  LoopbackClient first = server.Join(0);
  LoopbackClient second = server.Join(1);
  server.Advance(200);
  server.Pass();
  LoopbackClient third;
  ASSERT_TRUE(third.Connect(server.SlotPort(2)));
  server.Pass();
  char seed[16];
  std::snprintf(seed, sizeof seed, "RND%d", static_cast<int>(platform::timeGetTime()));
  EXPECT_EQ(third.ReceiveAll(50), (Messages{"TTG89", seed, "PLR2", "NUP3"}));
  EXPECT_EQ(server.state.gatheringCount, 0);
}

TEST(Lobby, TheGatheringClockRestartsWhenTheLobbyClimbsBackToTwo) {
  TestServer server(Lobby(10, 10000));
  LoopbackClient first = server.Join(0);
  LoopbackClient second = server.Join(1);
  server.Advance(8000);
  second.Close();
  server.Pass();
  ASSERT_EQ(server.state.gatheringCount, 1);
  first.ReceiveAll(20);
  LoopbackClient third = server.Join(2);  // back to two: the clock starts again
  server.Advance(5000);
  first.Send("W");
  server.Pass();
  EXPECT_EQ(first.ReceiveAll(50), Messages{"TTG5"});
  EXPECT_TRUE(server.state.sessionList.IsEmpty());
}

// A client that sent a long run of keep-alives and left must go with the next
// pass, not once the passes have read them all, and never sit in a session.
TEST(Lobby, AClientThatLeftWithMessagesUnreadGoesAtOnceAndJoinsNoSession) {
  TestServer server(Lobby(2));
  LoopbackClient gone = server.Join(0);
  std::string keepAlives;
  for (int i = 0; i < 2000; ++i) keepAlives.append("W", 2);
  ASSERT_TRUE(gone.SendRaw(keepAlives));
  gone.Close();
  for (int pass = 0; pass < 50 && server.state.Slot(0).IsConnected(); ++pass) {
    server::RelayWhileWaiting(server.state, 20);  // what arrives between two passes
    server.Pass();
  }
  EXPECT_FALSE(server.state.Slot(0).IsConnected()) << "held while its 2000 keep-alives are read one a pass";
  EXPECT_EQ(server.state.gatheringCount, 0);
  LoopbackClient newcomer = server.Join(1);
  server.Pass();
  EXPECT_EQ(newcomer.ReceiveAll(50), Messages{}) << "formed into a session with a client that had gone";
  EXPECT_EQ(server.state.gatheringCount, 1);
}

// One host must not take every slot: past its limit a new client of the same
// address is turned away at once, and nothing counts it.
TEST(Lobby, AnAddressPastItsLimitIsTurnedAwayAndItsSlotListensAgain) {
  settings::ServerSettings settings = Lobby();
  settings.MAX_CLIENTS_PER_ADDRESS = 2;
  TestServer server(settings);
  LoopbackClient first = server.Join(0);
  LoopbackClient second = server.Join(1);
  server.TakeConsole();
  platform::Tick gatherStart = server.state.gatherStartTick;

  LoopbackClient third;
  ASSERT_TRUE(third.Connect(server.SlotPort(2)));
  server.Advance(10);
  server.Pass();
  EXPECT_TRUE(third.WaitForClose());
  EXPECT_FALSE(server.state.Slot(2).IsConnected());
  EXPECT_EQ(server.state.gatheringCount, 2);
  EXPECT_EQ(server.state.gatherStartTick, gatherStart);
  EXPECT_EQ(server.state.refusedAddressLimit, 1u);
  std::string console = server.TakeConsole();
  EXPECT_NE(console.find("Refused a client on port " + std::to_string(server.SlotPort(2)) +
                         ": 127.0.0.1 already holds 2 client slots.\n"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("TOTAL CLIENTS: 2 \n"), std::string::npos);

  // Another address gets the same slot in the next pass.
  LoopbackClient other;
  ASSERT_TRUE(other.ConnectFrom("127.0.0.2", server.SlotPort(2)));
  server.Pass();
  EXPECT_TRUE(server.state.Slot(2).IsConnected());
  EXPECT_EQ(server.state.gatheringCount, 3);
}

// A refusal must not cost the client queued behind it on the same port: the
// listener stays open, and the next one waiting is accepted as usual.
TEST(Lobby, ARefusedClientLeavesTheOneQueuedBehindItToBeAccepted) {
  settings::ServerSettings settings = Lobby();
  settings.MAX_CLIENTS_PER_ADDRESS = 1;
  TestServer server(settings);
  LoopbackClient holder = server.Join(0);
  LoopbackClient refused;
  LoopbackClient queued;
  ASSERT_TRUE(refused.Connect(server.SlotPort(1)));
  ASSERT_TRUE(queued.ConnectFrom("127.0.0.2", server.SlotPort(1)));
  server.Pass();
  EXPECT_TRUE(refused.WaitForClose());
  EXPECT_EQ(server.state.refusedAddressLimit, 1u);
  server.Pass();
  ASSERT_TRUE(server.state.Slot(1).IsConnected());
  EXPECT_EQ(server.state.Slot(1).PeerAddress(), 0x7F000002u);
  EXPECT_EQ(server.state.gatheringCount, 2);
  EXPECT_TRUE(queued.Send("W"));
  EXPECT_FALSE(queued.WaitForClose(100)) << "the queued client was let go";
}

}  // namespace
