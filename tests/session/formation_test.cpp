#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/Arrivals.h"
#include "session/Formation.h"
#include "session/SessionEnd.h"
#include "support/TestServer.h"

namespace {

using testing_support::LoopbackClient;
using testing_support::TestServer;
using Messages = std::vector<std::string>;

settings::ServerSettings Slots(int count, int group) {
  settings::ServerSettings settings;
  settings.NUM_OF_CLIENTS = count;
  settings.CLIENTS_PER_GROUP = group;
  return settings;
}

TEST(Formation, TakesTheLobbyClientsInSlotOrderAndPassesOverTheRest) {
  session::GameSession another;
  another.createdTick = 12345;
  TestServer server(Slots(8, 100), 3000000000u);
  LoopbackClient c2 = server.Join(2);
  LoopbackClient c4 = server.Join(4);
  LoopbackClient c5 = server.Join(5);
  LoopbackClient c7 = server.Join(7);
  server.state.seats[4] = session::Seat{&another, 0};  // already in another game

  EXPECT_EQ(session::FormSession(server.state), 3);
  // Outside a pass the test ends the turn itself: what it gathered goes out.
  server::SendTurnOutput(server.state);

  // The tick 3000000000 is told as a signed 32-bit number.
  EXPECT_EQ(c2.ReceiveAll(50), (Messages{"RND-1294967296", "PLR0", "NUP3"}));
  EXPECT_EQ(c5.ReceiveAll(50), (Messages{"RND-1294967296", "PLR1", "NUP3"}));
  EXPECT_EQ(c7.ReceiveAll(50), (Messages{"RND-1294967296", "PLR2", "NUP3"}));
  EXPECT_EQ(c4.ReceiveAll(50), Messages{});
  const session::GameSession& formed = *server.state.sessionList.Current();
  EXPECT_EQ(formed.playerCount, 3);
  EXPECT_EQ(formed.turnOwner, -1);
  const int clientIndexes[] = {2, 5, 7};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(formed.slots[k].clientIndex, clientIndexes[k]);
    EXPECT_EQ(formed.slots[k].active, 1);
    EXPECT_EQ(server.state.SessionStamp(formed.slots[k].clientIndex), 3000000000u);
  }
  EXPECT_EQ(server.state.SessionStamp(4), 12345u);
  server.state.seats[4] = session::Seat{};
}

TEST(Formation, NeverStampsASessionWithTheLobbyMark) {
  TestServer server(Slots(2, 2), 0);
  LoopbackClient first = server.Join(0);
  LoopbackClient second = server.Join(1);
  EXPECT_EQ(first.ReceiveAll(50), (Messages{"RND1", "PLR0", "NUP2"}));
  EXPECT_EQ(server.state.SessionStamp(0), 1u);
}

TEST(Formation, TakesTwelveAtMostAndLeavesTheOthersInTheLobby) {
  TestServer server(Slots(14, 13));
  std::vector<LoopbackClient> clients;
  for (int k = 0; k < 13; ++k) {
    clients.emplace_back();
    ASSERT_TRUE(clients.back().Connect(server.SlotPort(k)));
  }
  server.Pass();
  ASSERT_EQ(server.state.sessionList.Head(), server.state.sessionList.Tail());
  const session::GameSession& formed = *server.state.sessionList.Head();
  EXPECT_EQ(formed.playerCount, 12);
  EXPECT_EQ(clients[11].ReceiveAll(50).back(), "NUP12");
  EXPECT_EQ(clients[12].ReceiveAll(50), Messages{});
  EXPECT_EQ(server.state.SessionStamp(12), 0u);
  EXPECT_EQ(server.state.gatheringCount, 1);
}

TEST(Formation, AGroupSizeOfZeroFormsAnEmptySessionThatEndsInTheSamePass) {
  TestServer server(Slots(2, 0));
  server.Pass();
  EXPECT_TRUE(server.state.sessionList.IsEmpty());
  EXPECT_NE(server.TakeConsole().find("NUM OF SESSIONS: 1 \n"), std::string::npos);
}

TEST(Formation, EndingAllSessionsDisconnectsOnlyTheirMembers) {
  TestServer server(Slots(6, 2));
  LoopbackClient a0 = server.Join(0);
  LoopbackClient a1 = server.Join(1);
  LoopbackClient b0 = server.Join(2);
  LoopbackClient b1 = server.Join(3);
  server.state.settings.CLIENTS_PER_GROUP = 10;
  LoopbackClient waiting = server.Join(4);
  session::DestroyAllSessions(server.state);
  EXPECT_TRUE(server.state.sessionList.IsEmpty());
  for (LoopbackClient* member : {&a0, &a1, &b0, &b1}) EXPECT_TRUE(member->WaitForClose());
  EXPECT_TRUE(server.state.Slot(4).IsConnected());
}

}  // namespace
