// A removal found while the server sends (a queue that overflows, a send that
// fails) must not split a session's story: every remaining player hears the
// same messages in the same order, and so ends on the same seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/Arrivals.h"
#include "server/ServerControl.h"
#include "support/TestNames.h"
#include "support/TestServer.h"

namespace {

using testing_support::LoopbackClient;
using testing_support::TestServer;
using Messages = std::vector<std::string>;

constexpr int kQueueLimit = 2048;

enum class Trigger { Kick, Relay, Formation };

struct RemovalCase {
  const char* name;
  int players;
  std::vector<int> slow;    // read nothing; their queues are filled to the brim first
  std::vector<int> failed;  // their connection is reset just before the trigger
  Trigger trigger;
  int who;  // the player kicked, or the one whose message is relayed
  // What every remaining player hears, in order ("PLR#": its own number); a
  // sender does not hear its own message.
  Messages story;
  int slowRemovals;
  int failedRemovals;
};
PRINT_CASE_BY_NAME(RemovalCase)

const char* const kRelayed = "MSGfrom the sender";

const RemovalCase kCases[] = {
    {"slow + kick", 4, {1}, {}, Trigger::Kick, 3, {"KIL3", "RND1000003", "KIL1", "RND1000001"}, 1, 0},
    {"slow + slow", 5, {1, 3}, {}, Trigger::Relay, 0,
     {kRelayed, "KIL1", "RND1000001", "KIL3", "RND1000003"}, 2, 0},
    {"failure + kick", 4, {}, {1}, Trigger::Kick, 3, {"KIL3", "RND1000003", "KIL1", "RND1000001"}, 0, 1},
    {"overflow during relay", 4, {2}, {}, Trigger::Relay, 0, {kRelayed, "KIL2", "RND1000002"}, 1, 0},
    {"overflow during formation", 4, {1}, {}, Trigger::Formation, -1,
     {"RND1000000", "PLR#", "NUP4", "KIL1", "RND1000001"}, 1, 0},
};

bool Among(const std::vector<int>& players, int p) { return std::find(players.begin(), players.end(), p) != players.end(); }

class RemovalsFoundWhileSending : public ::testing::TestWithParam<RemovalCase> {
 protected:
  void SetUp() override {
    const RemovalCase& c = GetParam();
    settings::ServerSettings settings;
    settings.NUM_OF_CLIENTS = c.players;
    settings.CLIENTS_PER_GROUP = c.players;
    settings.SEND_QUEUE_LIMIT = kQueueLimit;
    server = std::make_unique<TestServer>(settings);
    players.resize(static_cast<std::size_t>(c.players));
  }

  void Connect(int p) {
    // A small window: a client that does not read backs the server up soon.
    ASSERT_TRUE(players[p].Connect(server->SlotPort(p), Among(GetParam().slow, p) ? 4096 : 0));
  }

  // Sends filler to a client that reads nothing until its socket is full and
  // its queue holds all but 4 bytes of the limit: the next message of 5 bytes
  // or more passes it.
  void FillToTheBrim(int p) {
    net::ClientConnection& client = server->state.Slot(p);
    const std::string filler(400, 'f');
    for (int i = 0; i < 20000 && client.QueuedBytes() == 0; ++i) {
      ASSERT_GT(client.SendMessage(filler.c_str()), 0);
      server::SendTurnOutput(server->state);
    }
    ASSERT_GT(client.QueuedBytes(), 0u) << "the socket never filled";
    while (client.QueuedBytes() < kQueueLimit - 4) {
      std::size_t room = kQueueLimit - 4 - client.QueuedBytes();
      std::string text(std::min<std::size_t>(room, 512) - 1, 'f');
      ASSERT_GT(client.SendMessage(text.c_str()), 0);
    }
    ASSERT_EQ(client.QueuedBytes(), static_cast<std::size_t>(kQueueLimit - 4));
  }

  std::unique_ptr<TestServer> server;
  std::vector<LoopbackClient> players;
};

TEST_P(RemovalsFoundWhileSending, LeaveEveryRemainingPlayerWithTheSameStory) {
  const RemovalCase& c = GetParam();
  const int last = c.players - 1;
  for (int p = 0; p < c.players; ++p) {
    if (c.trigger != Trigger::Formation || p != last) Connect(p);
  }
  server->Pass();
  if (c.trigger == Trigger::Formation) {
    for (int p : c.slow) FillToTheBrim(p);
    Connect(last);
    server->Pass();
  } else {
    for (int p = 0; p < c.players; ++p) {
      if (Among(c.slow, p)) continue;
      ASSERT_EQ(players[p].ReceiveAll(50).size(), 3u) << "player " << p;
    }
    for (int p : c.slow) FillToTheBrim(p);
  }
  for (int p : c.failed) players[p].Reset();

  if (c.trigger == Trigger::Kick) {
    server::ServerControl(server->state).Kick(c.who, "test", "test");
    server::SendTurnOutput(server->state);
  } else if (c.trigger == Trigger::Relay) {
    ASSERT_TRUE(players[c.who].Send(kRelayed));
    for (int i = 0; i < 1000 && server->state.counters.messagesRelayed == 0; ++i) {
      server::RelayWhileWaiting(server->state, 1);
    }
  }

  for (int p = 0; p < c.players; ++p) {
    if (Among(c.slow, p) || Among(c.failed, p) || (c.trigger == Trigger::Kick && p == c.who)) continue;
    Messages expected;
    for (const std::string& message : c.story) {
      if (c.trigger == Trigger::Relay && p == c.who && message == kRelayed) continue;
      expected.push_back(message == "PLR#" ? "PLR" + std::to_string(p) : message);
    }
    EXPECT_EQ(players[p].ReceiveAll(50), expected) << "player " << p;
  }
  const auto& removed = server->state.counters.playersRemoved;
  EXPECT_EQ(removed[static_cast<int>(session::RemovalCause::Slow)], static_cast<unsigned>(c.slowRemovals));
  EXPECT_EQ(removed[static_cast<int>(session::RemovalCause::Failed)], static_cast<unsigned>(c.failedRemovals));
}

INSTANTIATE_TEST_SUITE_P(Cases, RemovalsFoundWhileSending, ::testing::ValuesIn(kCases), testing_support::CaseName());

}  // namespace
