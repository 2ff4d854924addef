#include "handover/State.h"

#include <memory>
#include <vector>

#include "net/Carrying.h"
#include "platform/HandOver.h"
#include "server/ServerMain.h"

namespace handover {
namespace {

// A field added to one of these is carried below, and in the snapshot's
// records (SnapshotFields.h); then its size here changes with it.
static_assert(sizeof(session::PlayerSlot) == 4 * sizeof(std::int32_t) + session::kNameSize,
              "PlayerSlot changed: carry the new field in PlayerFields and the snapshot's player record");
static_assert(sizeof(session::SessionCounters) == (4 + session::kRemovalCauseCount) * sizeof(std::uint64_t),
              "SessionCounters changed: carry the new counter in the snapshot's counters");
static_assert(sizeof(server::PassHistogram) == (server::PassHistogram::kBucketCount + 2) * sizeof(std::uint64_t),
              "PassHistogram changed: carry the new field in the snapshot's counters");
static_assert(sizeof(void*) != 8 || sizeof(session::GameSession) == 1776,
              "GameSession changed: carry the new field in SessionFields and the snapshot's session record");

// The loop's own figures, timers and port watch, each pair named once for
// both ways (net/Carrying.h).
template <typename Copy, typename State, typename S>
void LoopFields(Copy& copy, State& state, S& s) {
  copy(state.gatheringCount, s.gatheringCount);
  copy(state.connectedCount, s.connectedCount);
  copy(state.sessionCount, s.sessionCount);
  copy(state.sessionsEndedBetweenPasses, s.sessionsEndedBetweenPasses);
  copy(state.noticeToggle, s.noticeToggle);
  copy.Age(state.gatherStartTick, s.gatherAgeMs);
  copy(state.refusedAddressLimit, s.refusedAddressLimit);
  copy(state.refusedBanned, s.refusedBanned);
  copy(state.lobbyClientsDropped, s.lobbyClientsDropped);
  copy(state.counters, s.counters);
  copy(state.passDurations, s.passDurations);
  copy(state.startTimeSeconds, s.startTimeSeconds);
  copy(state.lastClientId, s.lastClientId);
  copy(state.clientIds, s.clientIds);
  copy(state.portWatch.slotDead, s.slotDead);
  copy(state.portWatch.monitorDead, s.monitorDead);
  copy(state.portWatch.resetDead, s.resetDead);
  copy.Age(state.portWatch.lastLookTick, s.portLookAgeMs);
  copy(state.portWatch.lastError, s.portLastError);
}

template <typename Copy, typename Game, typename Carried>
void SessionFields(Copy& copy, Game& game, Carried& carried) {
  copy(game.createdTick, carried.createdTick);
  copy(game.activeCount, carried.activeCount);
  copy(game.turnOwner, carried.turnOwner);
  copy(game.number, carried.number);
  copy(game.messagesRelayed, carried.messagesRelayed);
}

template <typename Copy, typename Slot, typename Player>
void PlayerFields(Copy& copy, Slot& slot, Player& player) {
  copy(slot.clientIndex, player.clientIndex);
  copy(slot.active, player.active);
  copy(slot.version, player.version);
  copy(slot.toBeDropped, player.toBeDropped);
  copy.Text(slot.name, player.name);
}

CarriedSession CarrySession(const session::GameSession& game, const net::Capturing& copy) {
  CarriedSession carried;
  SessionFields(copy, game, carried);
  carried.players.resize(static_cast<std::size_t>(game.playerCount));
  for (std::size_t p = 0; p < carried.players.size(); ++p) PlayerFields(copy, game.slots[p], carried.players[p]);
  return carried;
}

void RestoreSession(server::ServerState& state, const CarriedSession& carried, const net::Restoring& copy) {
  session::GameSession& game = state.sessionList.Append(std::make_unique<session::GameSession>());
  SessionFields(copy, game, carried);
  game.playerCount = static_cast<std::int32_t>(carried.players.size());
  for (std::size_t p = 0; p < carried.players.size(); ++p) {
    const CarriedPlayer& player = carried.players[p];
    PlayerFields(copy, game.slots[p], player);
    if (player.active) {
      state.seats[static_cast<std::size_t>(player.clientIndex)] = session::Seat{&game, static_cast<int>(p)};
    }
  }
}

// The connection with its socket as this process holds it: the snapshot
// names it as the old process did.
net::CarriedConnection HeldHere(const net::CarriedConnection& carried) {
  net::CarriedConnection here = carried;
  if (here.socket != platform::kInvalidSocket) here.socket = platform::InheritedSocket(carried.socket);
  return here;
}

// The socket is what the snapshot says: a listener or a connection on the
// connection's own port.
bool SocketMatches(const net::CarriedConnection& carried, const net::CarriedConnection& here, std::string& why) {
  if (carried.kind == net::CarriedConnection::Kind::Dead) return true;
  int port = 0;
  platform::InheritedKind kind = platform::DescribeInherited(here.socket, port);
  platform::InheritedKind wanted = carried.kind == net::CarriedConnection::Kind::Listening
                                       ? platform::InheritedKind::Listener
                                       : platform::InheritedKind::Connected;
  if (kind == wanted && port == carried.port) return true;
  why = "descriptor " + std::to_string(carried.socket) + " is not the " +
        (wanted == platform::InheritedKind::Listener ? "listener" : "connection") + " of port " +
        std::to_string(carried.port);
  return false;
}

}  // namespace

Snapshot Capture(server::ServerState& state, platform::Tick now) {
  net::Capturing copy{now};
  Snapshot s;
  s.writtenTick = now;
  s.settings = state.settings;
  LoopFields(copy, state, s);
  s.consoleDroppedBlocks = state.consoleWriter.DroppedBlocks();
  s.consoleDroppedLines = state.consoleWriter.DroppedLines();
  for (int k = 0; k < state.SlotCount(); ++k) s.slots.push_back(state.Slot(k).Carry(now));
  s.monitor = state.monitorConnection.Carry(now);
  s.reset = state.resetConnection.Carry(now);
  for (const session::GameSession* game = state.sessionList.Head(); game != nullptr; game = game->next) {
    s.sessions.push_back(CarrySession(*game, copy));
  }
  if (state.observer != nullptr) state.observer->SaveForHandOver(s.observer, s.observerSockets);
  return s;
}

bool Restore(server::ServerState& state, const Snapshot& s, platform::Tick now, std::string& why) {
  std::vector<net::CarriedConnection> slots;
  slots.reserve(s.slots.size());
  for (const net::CarriedConnection& slot : s.slots) {
    slots.push_back(HeldHere(slot));
    if (!SocketMatches(slot, slots.back(), why)) return false;
  }
  net::CarriedConnection monitor = HeldHere(s.monitor);
  net::CarriedConnection reset = HeldHere(s.reset);
  if (!SocketMatches(s.monitor, monitor, why) || !SocketMatches(s.reset, reset, why)) return false;

  net::Restoring copy{now};
  state.settings = s.settings;
  state.copyChat = state.settings.OUTPUT_MESSAGES != 0;
  state.CreateSlots(state.settings.NUM_OF_CLIENTS);
  state.LimitSendQueues(state.settings.SEND_QUEUE_LIMIT);
  for (int k = 0; k < state.SlotCount(); ++k) {
    net::ClientConnection& slot = state.Slot(k);
    slot.AttachPoller(&state.poller, static_cast<std::uint32_t>(k), &state.pendingWrites);
    slot.TakeOver(slots[static_cast<std::size_t>(k)], now);
  }
  state.monitorConnection.AttachPoller(&state.poller, server::kMonitorToken, &state.pendingWrites);
  state.monitorConnection.TakeOver(monitor, now);
  state.resetConnection.AttachPoller(&state.poller, server::kResetToken, &state.pendingWrites);
  state.resetConnection.TakeOver(reset, now);
  for (const CarriedSession& carried : s.sessions) RestoreSession(state, carried, copy);
  state.sessionList.MoveFirst();

  LoopFields(copy, state, s);
  state.clientIds.resize(static_cast<std::size_t>(state.SlotCount()), 0);
  state.consoleWriter.CountDropped(s.consoleDroppedBlocks, s.consoleDroppedLines);

  // Messages the old process had read but not yet served get their turn first.
  for (int k = 0; k < state.SlotCount(); ++k) {
    const net::ClientConnection& slot = state.Slot(k);
    if (slot.IsConnected() && slot.HasInputWaiting()) state.relayBacklog.push_back(static_cast<std::uint32_t>(k));
  }
  return true;
}

}  // namespace handover
