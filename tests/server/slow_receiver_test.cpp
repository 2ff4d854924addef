#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/Arrivals.h"
#include "support/TestServer.h"

namespace {

using testing_support::LoopbackClient;
using testing_support::TestServer;
using Messages = std::vector<std::string>;

constexpr int kSlowPlayer = 2;

// A session of three on slots 0 to 2; player 2 has a small window and reads
// only when the test says so.
class SlowReceiver : public ::testing::Test {
 protected:
  void Form(int sendQueueLimit) {
    settings::ServerSettings settings;
    settings.NUM_OF_CLIENTS = 4;
    settings.CLIENTS_PER_GROUP = 3;
    settings.SEND_QUEUE_LIMIT = sendQueueLimit;
    server = std::make_unique<TestServer>(settings);
    players.resize(3);
    for (int slot = 0; slot < 3; ++slot) {
      ASSERT_TRUE(players[slot].Connect(server->SlotPort(slot), slot == kSlowPlayer ? 4096 : 0));
    }
    server->Pass();
    for (LoopbackClient& player : players) ASSERT_EQ(player.ReceiveAll(50).size(), 3u);
  }

  // A 250-character game message (a chat line's text fits too) whose number
  // shows in its first characters.
  static std::string Numbered(int i) {
    std::string text = "MSG" + std::to_string(i) + " ";
    text.resize(250, 'x');
    return text;
  }

  // Relays between passes until every message player 0 sent is through;
  // players 1 and `alsoReading` read along.
  void RelayAll(int sent, int alsoReading = -1) {
    for (int round = 0; round < 1000 && server->state.counters.messagesRelayed < static_cast<unsigned>(sent); ++round) {
      server::RelayWhileWaiting(server->state, 0);
      for (std::string& message : players[1].ReceiveAll(0)) heardBy1.push_back(std::move(message));
      if (alsoReading >= 0) players[alsoReading].ReceiveAll(0);
    }
    for (std::string& message : players[1].ReceiveAll(0)) heardBy1.push_back(std::move(message));
  }

  // Player 0 sends numbered messages, each relayed as it comes, until the
  // queue of `slow` holds some and then `more`, or until it is let go. The
  // count sent.
  int SendUntilQueued(const net::ClientConnection& slow, int more, const char* prefix = "", int alsoReading = -1) {
    int sent = 0;
    int after = 0;
    // Far more than the socket buffers of both ends take.
    for (int round = 0; round < 1000 && after < more && slow.IsConnected(); ++round) {
      for (int i = 0; i < 20; ++i) EXPECT_TRUE(players[0].Send(prefix + Numbered(sent++)));
      RelayAll(sent, alsoReading);
      if (slow.QueuedBytes() > 0) after += 20;
    }
    return sent;
  }

  // Every message from 0 up to `count`, in order.
  static Messages Expected(int count) {
    Messages expected;
    for (int i = 0; i < count; ++i) expected.push_back(Numbered(i));
    return expected;
  }

  std::unique_ptr<TestServer> server;
  std::vector<LoopbackClient> players;
  Messages heardBy1;
};

TEST_F(SlowReceiver, GetsEveryMessageInOrderOnceItReadsAgain) {
  Form(net::kDefaultSendQueueLimit);
  int sent = SendUntilQueued(server->state.Slot(kSlowPlayer), 100);
  ASSERT_GT(server->state.Slot(kSlowPlayer).QueuedBytes(), 0u) << "the socket never filled";
  Messages heard;
  for (int round = 0; round < 2000 && heard.size() < static_cast<size_t>(sent); ++round) {
    server::RelayWhileWaiting(server->state, 2);
    for (std::string& message : players[kSlowPlayer].ReceiveAll(1)) heard.push_back(std::move(message));
  }
  EXPECT_EQ(heard, Expected(sent));
  EXPECT_EQ(heardBy1, Expected(sent));
  EXPECT_EQ(server->state.Slot(kSlowPlayer).QueuedBytes(), 0u);
  EXPECT_EQ(server->state.sessionList.Head()->activeCount, 3);
  EXPECT_EQ(server->state.counters.deliveries, 2u * static_cast<unsigned>(sent));
}

TEST_F(SlowReceiver, PastTheLimitIsRemovedAndTheOthersAreTold) {
  Form(16 * 1024);
  int sent = SendUntilQueued(server->state.Slot(kSlowPlayer), 1000);
  net::ClientConnection& slot = server->state.Slot(kSlowPlayer);
  ASSERT_FALSE(slot.IsConnected()) << "still in the game after " << sent << " messages";
  EXPECT_EQ(server->state.counters.playersRemoved[static_cast<int>(session::RemovalCause::Slow)], 1u);
  EXPECT_EQ(server->state.sessionList.Head()->activeCount, 2);
  for (std::string& message : players[1].ReceiveAll(50)) heardBy1.push_back(std::move(message));
  // Player 1 heard everything, with the removal right after the message
  // that was one too many for player 2.
  auto kill = std::find(heardBy1.begin(), heardBy1.end(), "KIL2");
  ASSERT_NE(kill, heardBy1.end());
  ASSERT_NE(kill + 1, heardBy1.end());
  EXPECT_EQ(kill[1], "RND" + std::to_string(TestServer::kStartTick + kSlowPlayer));
  heardBy1.erase(kill, kill + 2);
  EXPECT_EQ(heardBy1, Expected(sent));
  // What reached the slow player is whole and in order, and then the end.
  Messages heard = players[kSlowPlayer].ReceiveAll(50);
  EXPECT_EQ(heard, Expected(static_cast<int>(heard.size())));
  EXPECT_TRUE(players[kSlowPlayer].WaitForClose());
  // Its port takes a new client.
  LoopbackClient next;
  ASSERT_TRUE(next.Connect(server->SlotPort(kSlowPlayer)));
  server->Pass();
  EXPECT_TRUE(slot.IsConnected());
}

// What one turn gathers for a player may pass the bound: only what its socket
// leaves over counts, so a player that keeps up is never taken for slow.
TEST_F(SlowReceiver, ATurnLargerThanTheLimitKeepsAPlayerThatReads) {
  Form(512);
  std::string burst;
  for (int i = 0; i < 3; ++i) burst += Numbered(i) + '\0';
  ASSERT_TRUE(players[0].SendRaw(burst));
  RelayAll(3);
  EXPECT_EQ(heardBy1, Expected(3));
  EXPECT_EQ(players[kSlowPlayer].ReceiveAll(50), Expected(3));
  EXPECT_EQ(server->state.sessionList.Head()->activeCount, 3);
}

// The operator's monitor is held to the same bound, and lets go of the port
// when it passes it.
class SlowMonitor : public SlowReceiver {
 protected:
  void ConnectMonitor() {
    ASSERT_TRUE(monitor.Connect(server->MonitorPort(), 4096));
    server->Pass();
    ASSERT_TRUE(server->state.monitorConnection.IsConnected());
  }

  // Chat lines from player 0, each copied to the monitor as it comes: until
  // the monitor's queue holds some and then `more`, or it is gone. The lines
  // the monitor is to see.
  Messages Chat(int more) {
    int sent = SendUntilQueued(server->state.monitorConnection, more, "CHA ", kSlowPlayer);
    Messages lines;
    for (int i = 0; i < sent; ++i) lines.push_back(": " + Numbered(i));  // the player has no name
    return lines;
  }

  LoopbackClient monitor;
};

TEST_F(SlowMonitor, GetsEveryChatLineInOrderOnceItReadsAgain) {
  Form(net::kDefaultSendQueueLimit);
  ConnectMonitor();
  monitor.ReceiveAll(20);  // status lines
  Messages lines = Chat(50);
  ASSERT_GT(server->state.monitorConnection.QueuedBytes(), 0u);
  Messages heard;
  for (int round = 0; round < 2000 && heard.size() < lines.size(); ++round) {
    server::RelayWhileWaiting(server->state, 2);
    for (std::string& message : monitor.ReceiveAll(1)) heard.push_back(std::move(message));
  }
  EXPECT_EQ(heard, lines);
}

TEST_F(SlowMonitor, PastTheLimitIsDisconnectedAndItsPortListensAgain) {
  Form(16 * 1024);
  ConnectMonitor();
  Chat(1000);
  EXPECT_FALSE(server->state.monitorConnection.IsConnected());
  EXPECT_TRUE(monitor.WaitForClose(5000));
  LoopbackClient next;
  ASSERT_TRUE(next.Connect(server->MonitorPort()));
  server->Pass(2);
  EXPECT_EQ(next.Receive()->substr(0, 9), "CLIENTS: ");
}

}  // namespace
