#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "admin/AdminPlane.h"
#include "handover/Snapshot.h"
#include "handover/State.h"
#include "server/Arrivals.h"
#include "server/ServerMain.h"
#include "support/TestServer.h"

namespace {

using testing_support::LoopbackClient;
using testing_support::TestServer;

// A small snapshot that holds together: two slots, one session of two.
handover::Snapshot TwoPlayers() {
  handover::Snapshot s;
  s.writerVersion = "1.0.0";
  s.settings.NUM_OF_CLIENTS = 2;
  for (int k = 0; k < 2; ++k) {
    net::CarriedConnection slot;
    slot.kind = net::CarriedConnection::Kind::Connected;
    slot.port = s.settings.basePort + k;
    slot.socket = static_cast<platform::SocketHandle>(10 + k);
    s.slots.push_back(slot);
  }
  s.monitor.port = s.settings.basePort - 2;
  s.reset.port = s.settings.basePort - 1;
  handover::CarriedSession game;
  game.createdTick = 77;
  game.activeCount = 2;
  game.players = {{0, true, 105, false, "Gunner"}, {1, true, 0, false, ""}};
  s.sessions.push_back(game);
  return s;
}

std::string Refusal(const std::string& bytes) {
  handover::Snapshot read;
  std::string why;
  EXPECT_FALSE(handover::ReadSnapshot(bytes, read, why));
  return why;
}

TEST(HandOverSnapshot, ReadsBackWhatWasWritten) {
  handover::Snapshot s = TwoPlayers();
  s.slots[0].inbox = std::string("FIR", 3);
  s.slots[1].queued = std::string("CHA1hello\0RND", 13);
  s.observer = std::string("\0plane", 6);
  std::string bytes = handover::WriteSnapshot(s);
  handover::Snapshot read;
  std::string why;
  ASSERT_TRUE(handover::ReadSnapshot(bytes, read, why)) << why;
  EXPECT_EQ(handover::WriteSnapshot(read), bytes);
  EXPECT_EQ(read.slots[1].queued, s.slots[1].queued);
  EXPECT_EQ(read.sessions[0].players[0].name, "Gunner");
  EXPECT_EQ(read.sessions[0].players[0].version, 105);
}

TEST(HandOverSnapshot, RefusesWhatItCannotTakeOver) {
  struct Case {
    const char* what;
    void (*change)(handover::Snapshot&);
    const char* because;
  };
  const Case cases[] = {
      {"a player on a slot that does not exist",
       [](handover::Snapshot& s) { s.sessions[0].players[1].clientIndex = 2; }, "does not exist"},
      {"two players on one slot", [](handover::Snapshot& s) { s.sessions[0].players[1].clientIndex = 0; },
       "seats another player"},
      {"an active player on a slot without a client",
       [](handover::Snapshot& s) {
         s.slots[1].kind = net::CarriedConnection::Kind::Listening;
       },
       "has no client"},
      {"two slots on one socket", [](handover::Snapshot& s) { s.slots[1].socket = s.slots[0].socket; },
       "claim one socket"},
      {"the lobby's stamp on a session", [](handover::Snapshot& s) { s.sessions[0].createdTick = 0; }, "stamp 0"},
      {"an active count that is not the active players", [](handover::Snapshot& s) { s.sessions[0].activeCount = 3; },
       "does not hold together"},
      {"a turn holder beyond the players", [](handover::Snapshot& s) { s.sessions[0].turnOwner = 2; },
       "does not hold together"},
      {"slots that are not NUM_OF_CLIENTS", [](handover::Snapshot& s) { s.settings.NUM_OF_CLIENTS = 3; },
       "for NUM_OF_CLIENTS 3"},
      {"a name with a NUL in it", [](handover::Snapshot& s) { s.sessions[0].players[0].name = std::string("a\0b", 3); },
       "SESS cannot be read"},
      {"a name longer than the field", [](handover::Snapshot& s) { s.sessions[0].players[0].name.assign(128, 'n'); },
       "SESS cannot be read"},
      {"an inbox larger than a connection's", [](handover::Snapshot& s) { s.slots[0].inbox.assign(1025, 'x'); },
       "PORT cannot be read"},
      {"standard output as a socket", [](handover::Snapshot& s) { s.slots[0].socket = 1; }, "PORT cannot be read"},
      {"unsent bytes on a listener",
       [](handover::Snapshot& s) {
         s.sessions.clear();
         s.slots[0].kind = net::CarriedConnection::Kind::Listening;
         s.slots[0].queued = "x";
       },
       "PORT cannot be read"},
  };
  for (const Case& c : cases) {
    handover::Snapshot s = TwoPlayers();
    c.change(s);
    EXPECT_NE(Refusal(handover::WriteSnapshot(s)).find(c.because), std::string::npos) << c.what;
  }
}

TEST(HandOverSnapshot, RefusesAnotherFormatAndAnythingCutShort) {
  std::string bytes = handover::WriteSnapshot(TwoPlayers());
  EXPECT_EQ(Refusal(""), "it is no snapshot of this server's state");
  std::string other = bytes;
  other[15] = 2;  // the format, right after the 15 bytes of the mark
  EXPECT_EQ(Refusal(other), "its format 2 is unknown to this program, which reads format 1");
  // Every prefix: the reader never reads past the end it was given.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    EXPECT_FALSE(Refusal(bytes.substr(0, length)).empty()) << length;
  }
}

std::string SeedBytes(const std::string& name) {
  std::ifstream seed(PELVORIN_SOURCE_DIR "/fuzz/corpus/snapshot/" + name, std::ios::binary);
  EXPECT_TRUE(seed) << name;
  return std::string((std::istreambuf_iterator<char>(seed)), std::istreambuf_iterator<char>());
}

// The fuzzer starts from servers' real states, this program's and the one
// before it: a seed that this program refuses would leave it knocking at the
// format's door.
TEST(HandOverSnapshot, TakesTheFuzzersSeeds) {
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(PELVORIN_SOURCE_DIR "/fuzz/corpus/snapshot")) {
    handover::Snapshot read;
    std::string why;
    EXPECT_TRUE(handover::ReadSnapshot(SeedBytes(entry.path().filename().string()), read, why))
        << entry.path() << ": " << why;
    ++seeds;
  }
  EXPECT_GE(seeds, 3);
}

// Before the admin plane's part had a section of its own, it stood in front
// of the observer's sockets: a hand-over from such a program still carries
// the events, the history and the token, and this program writes them in
// their own section from then on.
TEST(HandOverSnapshot, TakesThePlanesPartWhereOlderWritersPutIt) {
  handover::Snapshot read;
  std::string why;
  ASSERT_TRUE(handover::ReadSnapshot(SeedBytes("busy-server-plane-in-observer-section"), read, why)) << why;
  server::ServerState state;  // no admin port of its own: the plane opens nothing
  admin::AdminPlane plane{server::ServerControl(state)};
  ASSERT_TRUE(plane.TakeOverFrom(read.observer, state.poller, why)) << why;
  EXPECT_EQ(plane.token, testing_support::TestServer::kAdminToken);
  EXPECT_EQ(plane.unauthorized, 1u);
  EXPECT_GT(plane.history.Last(), 0u);
  for (auto kind : {events::EventKind::Activity, events::EventKind::Moderation, events::EventKind::BannedRefusal}) {
    EXPECT_FALSE(plane.events.RingOf(kind).IsEmpty()) << static_cast<int>(kind);
  }
  std::string written = handover::WriteSnapshot(read);
  EXPECT_NE(written.find("ADMN"), std::string::npos);
  handover::Snapshot again;
  ASSERT_TRUE(handover::ReadSnapshot(written, again, why)) << why;
  EXPECT_EQ(again.observer, read.observer);
}

// What a later writer may add: a section marked optional is stepped over, a
// required one that this reader does not know is refused.
TEST(HandOverSnapshot, StepsOverAnOptionalSectionItDoesNotKnow) {
  std::string bytes = handover::WriteSnapshot(TwoPlayers());
  auto section = [](bool required) {
    std::string added = "MODR";
    added += static_cast<char>(required ? 1 : 0);
    added += std::string("\3\0\0\0\0\0\0\0abc", 11);
    return added;
  };
  handover::Snapshot read;
  std::string why;
  EXPECT_TRUE(handover::ReadSnapshot(bytes + section(false), read, why)) << why;
  EXPECT_EQ(Refusal(bytes + section(true)), "it has a section MODR that this program does not know");
}

// The whole of a server's state, carried from one server to another in one
// process, as the two processes of a hand-over do. The second one takes
// duplicates of the first one's sockets, and the first one then ends: its
// peers must see nothing of it.
TEST(HandOverState, APlayerSeesNothingOfIt) {
  settings::ServerSettings settings;
  settings.CLIENTS_PER_GROUP = 3;
  settings.SEND_QUEUE_LIMIT = 16 << 20;
  auto old = std::make_unique<TestServer>(settings);
  LoopbackClient p0 = old->Join(0);
  LoopbackClient p1 = old->Join(1);
  LoopbackClient p2;
  ASSERT_TRUE(p2.Connect(old->SlotPort(2), 2048));  // a small window: it will fall behind
  old->Pass();
  for (LoopbackClient* player : {&p0, &p1}) ASSERT_EQ(player->ReceiveAll().size(), 3u);
  LoopbackClient lobby = old->Join(3);
  ASSERT_TRUE(p0.Send("VER105") && p0.Send("PNA Gunner") && p0.Send("FIR1"));
  old->Pass();
  ASSERT_EQ(p1.ReceiveAll(), (std::vector<std::string>{"PNA Gunner", "FIR1"}));
  // Player 2 reads nothing until the hand-over: what it is sent piles up in
  // the server's queue once the system's buffers are full.
  std::string big(400, 'b');
  int sent = 0;
  while (old->state.Slot(2).QueuedBytes() == 0 && sent < 30000) {
    for (int i = 0; i < 50; ++i, ++sent) ASSERT_TRUE(p1.Send("MSG" + std::to_string(sent) + big));
    // As the loop does between two passes: a read of the inbox's size per readiness.
    server::RelayWhileWaiting(old->state, 20);
    p0.ReceiveAll(5);
  }
  ASSERT_GT(old->state.Slot(2).QueuedBytes(), 0u);
  old->Advance(30000);
  ASSERT_TRUE(p1.Send("W") && p0.Send("W"));
  ASSERT_TRUE(p0.SendRaw("CHA half"));  // the rest after the hand-over
  old->Pass(2);

  platform::Tick now = platform::timeGetTime();
  handover::Snapshot snapshot = handover::Capture(old->state, now);
  snapshot.observer.clear();
  snapshot.observerSockets.clear();
  for (net::CarriedConnection* carried : {&snapshot.monitor, &snapshot.reset}) {
    if (carried->kind != net::CarriedConnection::Kind::Dead) carried->socket = static_cast<platform::SocketHandle>(::dup(static_cast<int>(carried->socket)));
  }
  for (net::CarriedConnection& carried : snapshot.slots) {
    if (carried.kind != net::CarriedConnection::Kind::Dead) carried.socket = static_cast<platform::SocketHandle>(::dup(static_cast<int>(carried.socket)));
  }
  handover::Snapshot read;
  std::string why;
  ASSERT_TRUE(handover::ReadSnapshot(handover::WriteSnapshot(snapshot), read, why)) << why;
  server::ServerState next;
  next.console = std::tmpfile();
  ASSERT_TRUE(next.poller.Open());
  ASSERT_TRUE(handover::Restore(next, read, now, why)) << why;
  std::uint64_t relayed = old->state.counters.messagesRelayed;
  std::uint64_t lastClientId = old->state.lastClientId;
  std::vector<std::uint64_t> clientIds = old->state.clientIds;
  old.reset();
  platform::SetManualTick(now);  // the test server gave the clock back to the system

  ASSERT_FALSE(next.sessionList.IsEmpty());
  const session::GameSession& game = *next.sessionList.Head();
  EXPECT_EQ(game.turnOwner, 0);
  EXPECT_STREQ(game.slots[0].name, "Gunner");
  EXPECT_EQ(game.slots[0].version, 105);
  EXPECT_EQ(next.gatheringCount, 1);
  EXPECT_EQ(next.counters.messagesRelayed, relayed);
  // An id the operator read before the hand-over still names the same client.
  EXPECT_EQ(next.lastClientId, lastClientId);
  for (int k = 0; k < next.SlotCount(); ++k) EXPECT_EQ(next.ClientId(k), clientIds[static_cast<std::size_t>(k)]) << k;

  ASSERT_TRUE(p0.SendRaw(std::string(" there\0", 7)));
  server::RunPass(next);
  EXPECT_EQ(p1.ReceiveAll(), std::vector<std::string>{"CHA half there"});
  // Every message piled up for player 2 comes, once each and in order.
  std::vector<std::string> got;
  // Its session's three formation messages, two of player 0's, every message
  // of player 1's, and the chat message completed after the hand-over.
  auto expected = static_cast<std::size_t>(sent + 6);
  for (int i = 0; i < 400 && got.size() < expected; ++i) {
    server::RelayWhileWaiting(next, 5);
    for (std::string& message : p2.ReceiveAll(5)) got.push_back(std::move(message));
  }
  ASSERT_EQ(got.size(), expected);
  EXPECT_EQ(got[2], "NUP3");
  EXPECT_EQ(got[3], "PNA Gunner");
  for (int i = 0; i < sent; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i + 5)], "MSG" + std::to_string(i) + big);
  EXPECT_EQ(got.back(), "CHA half there");
  // The idle timers go on, neither restarted nor shortened: player 2 and the
  // lobby client sent their last "W" 30 s before the hand-over.
  platform::AdvanceManualTick(14999);
  server::RunPass(next);
  EXPECT_TRUE(lobby.ReceiveAll(20).empty());
  EXPECT_TRUE(p0.ReceiveAll(20).empty());
  platform::AdvanceManualTick(2);
  server::RunPass(next);
  EXPECT_EQ(p0.ReceiveAll(), (std::vector<std::string>{"KIL2", "RND" + std::to_string(static_cast<std::int32_t>(game.createdTick + 2))}));
  EXPECT_TRUE(lobby.WaitForClose());
  std::fclose(next.console);
  next.console = stdout;
}

}  // namespace
