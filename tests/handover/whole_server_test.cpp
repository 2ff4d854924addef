#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "admin/AdminPlane.h"
#include "handover/Snapshot.h"
#include "handover/State.h"
#include "server/Arrivals.h"
#include "server/BansInForce.h"
#include "settings/Settings.h"
#include "support/AdminClient.h"
#include "support/PortHolder.h"
#include "support/TestServer.h"

namespace {

using testing_support::CallApi;
using testing_support::LoopbackClient;
using testing_support::PortHolder;
using testing_support::TestServer;

// A server with every kind of state a hand-over carries, each part away
// from its built-in value, so that a part left behind shows.
class BusyServer {
 public:
  static constexpr int kSlots = 12;
  static constexpr int kDeadSlot = 11;

  BusyServer()
      : server(Settings(), TestServer::kStartTick, [this](server::ServerState& state) {
          // Another program holds one slot's port: the port watch keeps it.
          holder = std::make_unique<PortHolder>(state.settings.basePort + kDeadSlot);
        }) {
    server::ServerState& state = server.state;
    // A session of three: a turn holder with a name and a version, an
    // outdated player who is to be dropped, a slow reader with bytes
    // waiting for it, and half a message read from the first.
    Join(0, "127.0.0.1");
    Join(1, "127.0.0.1");
    Join(2, "127.0.0.1", 2048);
    EXPECT_EQ(state.sessionList.Size(), 1);
    EXPECT_TRUE(players[0].Send("VER105") && players[0].Send("PNA Gunner") && players[0].Send("FIR1"));
    EXPECT_TRUE(players[0].Send("WPD1 2 3") && players[1].Send("VER90") && players[1].Send("PNA Old"));
    EXPECT_TRUE(monitor.Connect(server.MonitorPort()));
    server.Pass();
    EXPECT_TRUE(players[0].Send("CHA hello"));
    std::string big(400, 'b');
    for (int sent = 0; state.Slot(2).QueuedBytes() == 0 && sent < 30000;) {
      for (int i = 0; i < 50; ++i, ++sent) EXPECT_TRUE(players[1].Send("MSG" + std::to_string(sent) + big));
      server::RelayWhileWaiting(state, 20);
      players[0].ReceiveAll(5);
    }
    // The monitor asks for sessions of four: one forms from another address,
    // which then holds as many slots as one may; one of its players is
    // kicked. Then the monitor asks for five.
    EXPECT_TRUE(monitor.Send("PG4"));
    server.Pass();
    for (int k = 3; k < 7; ++k) Join(k, "127.0.0.2");
    EXPECT_EQ(state.sessionList.Size(), 2);
    EXPECT_TRUE(monitor.Send("PG5"));
    PassUntil([&] { return state.settings.CLIENTS_PER_GROUP == 5; });
    LoopbackClient turnedAway;
    EXPECT_TRUE(turnedAway.ConnectFrom("127.0.0.2", server.SlotPort(9)));
    PassUntil([&] { return state.refusedAddressLimit > 0; });
    EXPECT_EQ(CallApi(server, "POST", "/api/v1/kick", R"({"slot": 6, "reason": "spam"})").status, 200);
    // Two clients wait in the lobby; a banned one is turned away; one more
    // leaves the lobby on its own.
    EXPECT_EQ(CallApi(server, "POST", "/api/v1/bans", R"({"address": "127.0.0.70", "reason": "aimbot"})").status, 200);
    Join(7, "127.0.0.60");
    Join(8, "127.0.0.60");
    LoopbackClient banned;
    EXPECT_TRUE(banned.ConnectFrom("127.0.0.70", server.SlotPort(10)));
    PassUntil([&] { return state.refusedBanned > 0; });
    Join(9, "127.0.0.80");
    players.back().Close();
    PassUntil([&] { return state.lobbyClientsDropped > 0; });
    EXPECT_EQ(CallApi(server, "GET", "/api/v1/clients", "", "").status, 401);
    // Seconds go by: the history keeps samples, and the clients' timers differ.
    for (int second = 0; second < 3; ++second) {
      server.Advance(1000);
      for (int k : {0, 3, 7}) EXPECT_TRUE(players[static_cast<std::size_t>(k)].Send("W"));
      server.Pass();
    }
    EXPECT_TRUE(players[0].SendRaw("CHA half"));
    // Its acknowledgements come late while it reads nothing: what it sends
    // may take a few waits to come.
    RelayUntil([&] { return state.Slot(0).Unread() == "CHA half"; });
    // A player who closed in the middle of a message plays on, silent; a lobby
    // client whose connection failed waits for the next pass to be let go.
    EXPECT_TRUE(players[4].SendRaw("CHA par"));
    players[4].ReceiveAll(20);  // unread bytes would turn its close into a reset
    players[4].Close();
    players[8].Reset();
    RelayUntil([&] { return state.Slot(4).PeerClosed() && state.Slot(8).ReadFailed(); });
    state.consoleWriter.CountDropped(3, 7);
  }

  static settings::ServerSettings Settings() {
    settings::ServerSettings settings = testing_support::WithAdminApi(kSlots, 3);
    settings.GATHER_TIME = 40000;
    settings.SLEEP_TIME = 3;
    settings.OUTPUT_MESSAGES = 2;
    settings.MAX_CLIENTS_PER_ADDRESS = 4;
    settings.LISTEN_ADDRESS = "127.0.0.1";
    settings.SEND_QUEUE_LIMIT = 16 << 20;
    settings.DRAIN_SECONDS = 30;
    return settings;
  }

  // A client from `source` on the slot, taken by the passes that follow.
  void Join(int slot, const char* source, int window = 0) {
    players.emplace_back();
    LoopbackClient& client = players.back();
    EXPECT_TRUE(window > 0 ? client.Connect(server.SlotPort(slot), window) : client.ConnectFrom(source, server.SlotPort(slot)));
    PassUntil([&] { return server.state.Slot(slot).IsConnected() != 0; });
  }
  // A few waits of the loop at most, for what a client sent to be read.
  template <typename Done>
  void RelayUntil(Done done) {
    for (int i = 0; i < 50 && !done(); ++i) server::RelayWhileWaiting(server.state, 20);
    EXPECT_TRUE(done());
  }
  // A few passes at most, for a newcomer's connect or a close to be seen.
  template <typename Done>
  void PassUntil(Done done) {
    for (int i = 0; i < 20 && !done(); ++i) server.Pass();
    EXPECT_TRUE(done());
  }

  std::unique_ptr<PortHolder> holder;
  TestServer server;
  std::vector<LoopbackClient> players;  // by slot, from 0
  LoopbackClient monitor;
};

// A server made as the new process makes it, from what the old one wrote:
// its settings and bans, then the loop's state, then the plane's.
struct TakenOver {
  explicit TakenOver(const handover::Snapshot& read, platform::Tick now) {
    state.console = std::tmpfile();
    state.settings = read.settings;
    std::string why;
    EXPECT_TRUE(server::LoadBans(state, why)) << why;
    EXPECT_TRUE(state.poller.Open());
    EXPECT_TRUE(handover::Restore(state, read, now, why)) << why;
    EXPECT_TRUE(plane.TakeOverFrom(read.observer, state.poller, why)) << why;
  }
  ~TakenOver() {
    std::fclose(state.console);
    state.console = stdout;
  }

  server::ServerState state;
  admin::AdminPlane plane{server::ServerControl(state)};
};

// The sockets the snapshot names, as the new process gets them: its own
// descriptors of the same sockets.
void Duplicate(handover::Snapshot& snapshot) {
  auto duplicate = [](net::CarriedConnection& carried) {
    if (carried.kind == net::CarriedConnection::Kind::Dead) return;
    carried.socket = static_cast<platform::SocketHandle>(::dup(static_cast<int>(carried.socket)));
  };
  for (net::CarriedConnection& slot : snapshot.slots) duplicate(slot);
  duplicate(snapshot.monitor);
  duplicate(snapshot.reset);
}

void ExpectSameConnection(const net::ClientConnection& a, const net::ClientConnection& b, const std::string& which) {
  SCOPED_TRACE(which);
  EXPECT_EQ(a.port, b.port);
  EXPECT_EQ(a.Scope().address, b.Scope().address);
  EXPECT_EQ(a.IsConnected(), b.IsConnected());
  EXPECT_EQ(a.IsListening(), b.IsListening());
  EXPECT_EQ(a.PeerAddress(), b.PeerAddress());
  EXPECT_EQ(a.lastActivityTick, b.lastActivityTick);
  EXPECT_EQ(a.Unread(), b.Unread());
  EXPECT_EQ(a.WaitingOutput(), b.WaitingOutput());
  EXPECT_EQ(a.PeerClosed(), b.PeerClosed());
  EXPECT_EQ(a.ReadFailed(), b.ReadFailed());
  EXPECT_EQ(a.SendFailed(), b.SendFailed());
  EXPECT_EQ(a.SendQueueOverflowed(), b.SendQueueOverflowed());
  EXPECT_TRUE(a.Traffic() == b.Traffic());
}

// Every part of the loop's state, field by field; the structures whole, so
// that a field added to one of them is compared too.
void ExpectSameLoop(const server::ServerState& a, const server::ServerState& b) {
  EXPECT_TRUE(a.settings == b.settings);
  EXPECT_EQ(a.copyChat, b.copyChat);
  EXPECT_EQ(a.gatheringCount, b.gatheringCount);
  EXPECT_EQ(a.connectedCount, b.connectedCount);
  EXPECT_EQ(a.sessionCount, b.sessionCount);
  EXPECT_EQ(a.sessionsEndedBetweenPasses, b.sessionsEndedBetweenPasses);
  EXPECT_EQ(a.gatherStartTick, b.gatherStartTick);
  EXPECT_EQ(a.noticeToggle, b.noticeToggle);
  EXPECT_EQ(a.refusedAddressLimit, b.refusedAddressLimit);
  EXPECT_EQ(a.refusedBanned, b.refusedBanned);
  EXPECT_EQ(a.lobbyClientsDropped, b.lobbyClientsDropped);
  EXPECT_EQ(a.lastClientId, b.lastClientId);
  EXPECT_EQ(a.clientIds, b.clientIds);
  EXPECT_TRUE(a.counters == b.counters);
  EXPECT_TRUE(a.passDurations == b.passDurations);
  EXPECT_EQ(a.startTimeSeconds, b.startTimeSeconds);
  EXPECT_EQ(a.consoleWriter.DroppedBlocks(), b.consoleWriter.DroppedBlocks());
  EXPECT_EQ(a.consoleWriter.DroppedLines(), b.consoleWriter.DroppedLines());
  EXPECT_TRUE(a.portWatch == b.portWatch);
  EXPECT_EQ(a.banFilePath, b.banFilePath);
  EXPECT_TRUE(a.bans.Bans() == b.bans.Bans());

  ASSERT_EQ(a.SlotCount(), b.SlotCount());
  for (int k = 0; k < a.SlotCount(); ++k) {
    ExpectSameConnection(a.Slot(k), b.Slot(k), "slot " + std::to_string(k));
    const session::Seat& seatA = a.seats[static_cast<std::size_t>(k)];
    const session::Seat& seatB = b.seats[static_cast<std::size_t>(k)];
    EXPECT_EQ(seatA.player, seatB.player) << "slot " << k;
    EXPECT_EQ(seatA.session != nullptr ? seatA.session->number : 0, seatB.session != nullptr ? seatB.session->number : 0)
        << "slot " << k;
  }
  ExpectSameConnection(a.monitorConnection, b.monitorConnection, "monitor");
  ExpectSameConnection(a.resetConnection, b.resetConnection, "reset port");

  ASSERT_EQ(a.sessionList.Size(), b.sessionList.Size());
  for (const session::GameSession *x = a.sessionList.Head(), *y = b.sessionList.Head(); x != nullptr;
       x = x->next, y = y->next) {
    session::GameSession unlinkedX = *x;
    session::GameSession unlinkedY = *y;
    unlinkedX.next = unlinkedX.prev = unlinkedY.next = unlinkedY.prev = nullptr;
    EXPECT_TRUE(unlinkedX == unlinkedY) << "session " << x->number;
  }
}

void ExpectSamePlane(const admin::AdminPlane& a, const admin::AdminPlane& b) {
  EXPECT_EQ(a.token, b.token);
  EXPECT_EQ(a.tokenPath, b.tokenPath);
  EXPECT_EQ(a.unauthorized, b.unauthorized);
  EXPECT_TRUE(a.events == b.events);
  EXPECT_TRUE(a.history == b.history);
  for (const session::GameSession *x = a.control.FirstSession(), *y = b.control.FirstSession(); x != nullptr && y != nullptr;
       x = x->next, y = y->next) {
    for (int p = 0; p < x->playerCount; ++p) EXPECT_EQ(a.PlayerAddress(*x, p), b.PlayerAddress(*y, p)) << x->number;
  }
}

// The whole server goes over: captured, written, read and restored into a
// fresh one, which holds everything the first one held.
TEST(HandOverState, AWholeServerComesOverFieldByField) {
  BusyServer busy;
  server::ServerState& old = busy.server.state;
  // Each kind of state is there to be carried.
  ASSERT_EQ(old.sessionList.Size(), 2);
  ASSERT_EQ(old.sessionList.Head()->turnOwner, 0);
  ASSERT_EQ(old.sessionList.Head()->slots[1].toBeDropped, 1);
  ASSERT_EQ(old.sessionList.Tail()->activeCount, 3);
  ASSERT_EQ(old.gatheringCount, 2);
  // Every key of server.cfg stands away from its built-in value: a key
  // added to the table and not carried shows below.
  const settings::ServerSettings builtIn;
  for (const settings::SettingKey* key = settings::SettingKeysBegin(); key != settings::SettingKeysEnd(); ++key) {
    bool same = key->number != nullptr ? old.settings.*key->number == builtIn.*key->number
                                       : old.settings.*key->text == builtIn.*key->text;
    ASSERT_FALSE(same) << key->key << " has its built-in value: give it another in BusyServer::Settings()";
  }
  ASSERT_FALSE(old.Slot(0).Unread().empty());
  ASSERT_FALSE(old.Slot(2).WaitingOutput().empty());
  ASSERT_TRUE(old.Slot(4).PeerClosed());
  ASSERT_TRUE(old.Slot(8).ReadFailed());
  ASSERT_TRUE(old.monitorConnection.IsConnected());
  ASSERT_EQ(old.portWatch.slotDead[BusyServer::kDeadSlot], 1);
  ASSERT_EQ(old.refusedAddressLimit, 1u);
  ASSERT_EQ(old.refusedBanned, 1u);
  ASSERT_EQ(old.lobbyClientsDropped, 1u);
  ASSERT_FALSE(old.bans.Bans().empty());
  for (auto kind : {events::EventKind::Activity, events::EventKind::Moderation, events::EventKind::BannedRefusal}) {
    ASSERT_FALSE(busy.server.plane.events.RingOf(kind).IsEmpty()) << static_cast<int>(kind);
  }
  ASSERT_GT(busy.server.plane.history.Last(), 0u);
  ASSERT_EQ(busy.server.plane.unauthorized, 1u);
  // The admin port opens anew in the new server: its listener stays here.
  busy.server.plane.port.Close();

  platform::Tick now = platform::timeGetTime();
  handover::Snapshot snapshot = handover::Capture(old, now);
  Duplicate(snapshot);
  handover::Snapshot read;
  std::string why;
  ASSERT_TRUE(handover::ReadSnapshot(handover::WriteSnapshot(snapshot), read, why)) << why;
  TakenOver next(read, now);

  ExpectSameLoop(old, next.state);
  ExpectSamePlane(busy.server.plane, next.plane);
}

}  // namespace
