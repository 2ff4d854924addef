#include "handover/State.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/HandOver.h"
#include "server/ServerMain.h"

namespace handover {
namespace {

CarriedSession CarrySession(const session::GameSession& game) {
  CarriedSession carried;
  carried.createdTick = game.createdTick;
  carried.activeCount = game.activeCount;
  carried.turnOwner = game.turnOwner;
  carried.number = game.number;
  carried.messagesRelayed = game.messagesRelayed;
  for (int p = 0; p < game.playerCount; ++p) {
    const session::PlayerSlot& slot = game.slots[p];
    carried.players.push_back(CarriedPlayer{slot.clientIndex, slot.active != 0, slot.version, slot.toBeDropped != 0,
                                            slot.name});
  }
  return carried;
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
  Snapshot s;
  s.writtenTick = now;
  s.settings = state.settings;
  s.gatheringCount = state.gatheringCount;
  s.connectedCount = state.connectedCount;
  s.sessionCount = state.sessionCount;
  s.sessionsEndedBetweenPasses = state.sessionsEndedBetweenPasses;
  s.noticeToggle = state.noticeToggle;
  s.gatherAgeMs = platform::ElapsedMs(now, state.gatherStartTick);
  s.refusedAddressLimit = state.refusedAddressLimit;
  s.refusedBanned = state.refusedBanned;
  s.lobbyClientsDropped = state.lobbyClientsDropped;
  s.counters = state.counters;
  s.passDurations = state.passDurations;
  s.startTimeSeconds = state.startTimeSeconds;
  s.consoleDroppedBlocks = state.consoleWriter.DroppedBlocks();
  s.consoleDroppedLines = state.consoleWriter.DroppedLines();
  for (int k = 0; k < state.SlotCount(); ++k) s.slots.push_back(state.Slot(k).Carry(now));
  s.lastClientId = state.lastClientId;
  s.clientIds = state.clientIds;
  s.monitor = state.monitorConnection.Carry(now);
  s.reset = state.resetConnection.Carry(now);
  for (const session::GameSession* game = state.sessionList.Head(); game != nullptr; game = game->next) {
    s.sessions.push_back(CarrySession(*game));
  }
  s.slotDead = state.portWatch.slotDead;
  s.monitorDead = state.portWatch.monitorDead != 0;
  s.resetDead = state.portWatch.resetDead != 0;
  s.portLookAgeMs = platform::ElapsedMs(now, state.portWatch.lastLookTick);
  s.portLastError = state.portWatch.lastError;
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

  for (const CarriedSession& carried : s.sessions) {
    session::GameSession& game = state.sessionList.Append(std::make_unique<session::GameSession>());
    game.createdTick = carried.createdTick;
    game.playerCount = static_cast<std::int32_t>(carried.players.size());
    game.activeCount = carried.activeCount;
    game.turnOwner = carried.turnOwner;
    game.number = carried.number;
    game.messagesRelayed = carried.messagesRelayed;
    for (std::size_t p = 0; p < carried.players.size(); ++p) {
      const CarriedPlayer& player = carried.players[p];
      session::PlayerSlot& slot = game.slots[p];
      slot.clientIndex = player.clientIndex;
      slot.active = player.active ? 1 : 0;
      slot.version = player.version;
      slot.toBeDropped = player.toBeDropped ? 1 : 0;
      std::copy(player.name.begin(), player.name.end(), slot.name);
      slot.name[player.name.size()] = '\0';
      if (player.active) {
        state.seats[static_cast<std::size_t>(player.clientIndex)] = session::Seat{&game, static_cast<int>(p)};
      }
    }
  }
  state.sessionList.MoveFirst();

  state.gatheringCount = s.gatheringCount;
  state.connectedCount = s.connectedCount;
  state.sessionCount = s.sessionCount;
  state.sessionsEndedBetweenPasses = s.sessionsEndedBetweenPasses;
  state.noticeToggle = s.noticeToggle;
  state.gatherStartTick = now - s.gatherAgeMs;
  state.refusedAddressLimit = s.refusedAddressLimit;
  state.refusedBanned = s.refusedBanned;
  state.lobbyClientsDropped = s.lobbyClientsDropped;
  state.counters = s.counters;
  state.passDurations = s.passDurations;
  state.startTimeSeconds = s.startTimeSeconds;
  state.consoleWriter.CountDropped(s.consoleDroppedBlocks, s.consoleDroppedLines);
  state.lastClientId = s.lastClientId;
  state.clientIds = s.clientIds;
  state.clientIds.resize(static_cast<std::size_t>(state.SlotCount()), 0);

  state.portWatch.slotDead = s.slotDead;
  state.portWatch.monitorDead = s.monitorDead ? 1 : 0;
  state.portWatch.resetDead = s.resetDead ? 1 : 0;
  state.portWatch.lastLookTick = now - s.portLookAgeMs;
  state.portWatch.lastError = s.portLastError;

  // Messages the old process had read but not yet served get their turn first.
  for (int k = 0; k < state.SlotCount(); ++k) {
    const net::ClientConnection& slot = state.Slot(k);
    if (slot.IsConnected() && slot.HasInputWaiting()) state.relayBacklog.push_back(static_cast<std::uint32_t>(k));
  }
  return true;
}

}  // namespace handover
