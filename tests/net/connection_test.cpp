#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "net/ClientConnection.h"
#include "platform/Tick.h"
#include "support/LoopbackClient.h"

namespace {

using testing_support::LoopbackClient;

// One listening connection on a free loopback port and a peer accepted on it.
class Connection : public ::testing::Test {
 protected:
  void SetUp() override {
    port = testing_support::FindFreeBasePort(1);
    ASSERT_EQ(connection.OpenListener(port), 1);
    ASSERT_TRUE(peer.Connect(port));
    ASSERT_TRUE(AcceptWithin(connection));
  }

  static bool AcceptWithin(net::ClientConnection& c) {
    for (int i = 0; i < 200; ++i) {
      if (c.AcceptClient() == 1) return true;
      usleep(5000);
    }
    return false;
  }

  // The next receive result other than 0, or 0 when nothing comes within ~1 s.
  int ReceiveWithin() {
    for (int i = 0; i < 200; ++i) {
      int result = connection.ReceiveMessage();
      if (result != 0) return result;
      usleep(5000);
    }
    return 0;
  }

  // Receives until `seen` holds of what the connection has read and not yet
  // taken, each receive giving nothing whole; false when that does not come
  // within ~1 s. Waiting for what was read shows that the bytes came.
  template <typename Seen>
  bool NothingWholeUntil(Seen seen) {
    for (int i = 0; i < 200; ++i) {
      if (connection.ReceiveMessage() != 0) return false;
      if (seen(connection.Carry(platform::timeGetTime()))) return true;
      usleep(5000);
    }
    return false;
  }

  int port = 0;
  net::ClientConnection connection;
  LoopbackClient peer;
};

TEST_F(Connection, TwoMessagesInOneSegmentAreTakenOneByOne) {
  ASSERT_TRUE(peer.SendRaw(std::string("FIRone\0BLAtwo!\0", 15)));
  EXPECT_EQ(ReceiveWithin(), 7);
  EXPECT_STREQ(connection.message, "FIRone");
  EXPECT_EQ(ReceiveWithin(), 8);
  EXPECT_STREQ(connection.message, "BLAtwo!");
  EXPECT_EQ(connection.ReceiveMessage(), 0);
  EXPECT_STREQ(connection.message, "");
}

TEST_F(Connection, AMessageInPiecesComesWholeOnceItsNulArrives) {
  ASSERT_TRUE(peer.SendRaw("CHA1 hel"));
  EXPECT_TRUE(NothingWholeUntil([](const net::CarriedConnection& read) { return read.inbox == "CHA1 hel"; }));
  EXPECT_STREQ(connection.message, "");
  ASSERT_TRUE(peer.SendRaw(std::string("lo\0", 3)));
  EXPECT_EQ(ReceiveWithin(), 11);
  EXPECT_STREQ(connection.message, "CHA1 hello");
}

TEST_F(Connection, MessageSizes) {
  ASSERT_TRUE(peer.Send(""));
  EXPECT_EQ(ReceiveWithin(), 1);
  EXPECT_STREQ(connection.message, "");
  std::string longest(511, 'a');
  ASSERT_TRUE(peer.Send(longest));
  EXPECT_EQ(ReceiveWithin(), 512);
  EXPECT_EQ(std::string(connection.message), longest);
}

TEST_F(Connection, FiveHundredTwelveBytesWithoutNulAreNeverTaken) {
  ASSERT_TRUE(peer.SendRaw(std::string(512, 'x')));
  ASSERT_TRUE(peer.Send("W"));
  EXPECT_TRUE(NothingWholeUntil([](const net::CarriedConnection& read) { return read.inbox.size() >= 512; }));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(connection.ReceiveMessage(), 0);
  EXPECT_EQ(connection.IsConnected(), 1);
}

TEST_F(Connection, ACloseAfterWholeMessagesDeliversThemFirst) {
  ASSERT_TRUE(peer.SendRaw(std::string("W\0VER102\0", 9)));
  peer.Close();
  EXPECT_EQ(ReceiveWithin(), 2);
  EXPECT_EQ(ReceiveWithin(), 7);
  EXPECT_EQ(ReceiveWithin(), -1);
}

TEST_F(Connection, ACloseInTheMiddleOfAMessageKeepsGivingNothing) {
  ASSERT_TRUE(peer.SendRaw("FIRhalf"));
  peer.Close();
  EXPECT_TRUE(NothingWholeUntil([](const net::CarriedConnection& read) { return read.peerClosed; }));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(connection.ReceiveMessage(), 0);
}

TEST_F(Connection, ASecondClientIsRefusedUntilTheReset) {
  LoopbackClient second;
  EXPECT_FALSE(second.Connect(port));
  connection.ResetConnection();
  EXPECT_TRUE(peer.WaitForClose());
  EXPECT_EQ(connection.IsConnected(), 0);
  ASSERT_TRUE(second.Connect(port));
  EXPECT_TRUE(AcceptWithin(connection));
}

TEST_F(Connection, SendsTheTextAndItsNul) {
  EXPECT_EQ(connection.SendMessage(""), 1);
  EXPECT_EQ(connection.SendMessage("RND42"), 6);
  EXPECT_EQ(peer.Receive(), "");
  EXPECT_EQ(peer.Receive(), "RND42");
}

TEST_F(Connection, ReceiveAndSendWithoutAPeerFail) {
  connection.ResetConnection();
  EXPECT_EQ(connection.ReceiveMessage(), -1);
  EXPECT_EQ(connection.SendMessage("W"), -1);
  // Nobody waits: the accept fails and still clears the last message.
  std::snprintf(connection.message, sizeof connection.message, "old");
  EXPECT_EQ(connection.AcceptClient(), -1);
  EXPECT_STREQ(connection.message, "");
}

// A peer whose window is small and who stops reading: its socket soon takes
// no more, and the connection's own queue has to hold the rest.
class SlowPeer : public Connection {
 protected:
  void SetUp() override {
    Connection::SetUp();
    connection.ResetConnection();
    ASSERT_TRUE(peer.Connect(port, 4096));
    ASSERT_TRUE(AcceptWithin(connection));
  }

  // A 500-byte message whose first letter counts.
  static std::string Numbered(int i) {
    std::string text(500, 'm');
    text[0] = static_cast<char>('A' + i % 26);
    return text;
  }

  // Sends numbered messages until the queue holds some, then `more`; the
  // count sent, or -1 when one was refused.
  int FillBeyondTheSocket(int more) {
    int sent = 0;
    for (; sent < 20000 && connection.QueuedBytes() == 0; ++sent) {
      if (connection.SendMessage(Numbered(sent).c_str()) == -1) return -1;
    }
    for (int i = 0; i < more; ++i, ++sent) {
      if (connection.SendMessage(Numbered(sent).c_str()) == -1) return -1;
    }
    return sent;
  }

  // Reads while the connection sends what waits: the messages in order, each
  // checked whole; their count.
  int ReadAll(int expected) {
    int received = 0;
    for (int round = 0; round < 4000 && received < expected; ++round) {
      connection.SendQueued();
      while (auto message = peer.Receive(2)) {
        EXPECT_EQ(*message, Numbered(received)) << "message " << received;
        ++received;
      }
    }
    return received;
  }
};

TEST_F(SlowPeer, WhatTheSocketCannotTakeWaitsWholeAndGoesOutInOrder) {
  int sent = FillBeyondTheSocket(20);
  ASSERT_GT(sent, 20) << "a message was refused";
  EXPECT_GT(connection.QueuedBytes(), 20u * 500);
  EXPECT_EQ(ReadAll(sent), sent);
  EXPECT_EQ(connection.QueuedBytes(), 0u);
  ASSERT_EQ(connection.SendMessage("after"), 6);
  EXPECT_EQ(peer.Receive(), "after");
}

TEST_F(SlowPeer, AQueuePastItsLimitFailsTheConnectionAndLetsNothingMoreOut) {
  connection.SetSendQueueLimit(8192);
  int sent = 0;
  while (sent < 20000 && connection.SendMessage(Numbered(sent).c_str()) != -1) ++sent;
  ASSERT_LT(sent, 20000) << "the limit never came";
  EXPECT_TRUE(connection.SendQueueOverflowed());
  EXPECT_EQ(connection.QueuedBytes(), 0u) << "a failed connection keeps nothing";
  EXPECT_EQ(connection.ReceiveMessage(), -1);
  EXPECT_EQ(connection.SendMessage("late"), -1);
  // What went out before is whole: the last message was never begun.
  int received = 0;
  while (auto message = peer.Receive(50)) {
    EXPECT_EQ(*message, Numbered(received)) << "message " << received;
    ++received;
  }
  EXPECT_LE(received, sent);
  connection.ResetConnection();
  EXPECT_TRUE(peer.WaitForClose());
  EXPECT_FALSE(connection.SendQueueOverflowed());
}

// A connection that failed for its slow reader goes over failed: the new
// process must not go on writing a stream that has a gap in it.
TEST_F(SlowPeer, AFailedConnectionIsTakenOverFailed) {
  connection.SetSendQueueLimit(8192);
  for (int sent = 0; sent < 20000 && connection.SendMessage(Numbered(sent).c_str()) != -1;) ++sent;
  ASSERT_TRUE(connection.SendQueueOverflowed());
  net::CarriedConnection carried = connection.Carry(platform::timeGetTime());
  carried.socket = static_cast<platform::SocketHandle>(::dup(static_cast<int>(carried.socket)));
  net::ClientConnection next;
  next.TakeOver(carried, platform::timeGetTime());
  EXPECT_TRUE(next.SendFailed());
  EXPECT_TRUE(next.SendQueueOverflowed());
  EXPECT_EQ(next.SendMessage("late"), -1);
  EXPECT_EQ(next.ReceiveMessage(), -1);
}

}  // namespace
