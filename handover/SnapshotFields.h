#pragma once
// The snapshot's records, each described once: a template over the Writer or
// the Reader (Codec.h) that names the record's fields in the order the bytes
// hold them, with what the reader requires of each. WriteSnapshot and
// ReadSnapshot both follow these lists and nothing else, so a field cannot be
// written and not read, or read in another place than it was written.
//
// A field added at the end of a record is stepped over by an older reader; a
// field anywhere else changes the format (kSnapshotFormat).
#include <algorithm>
#include <string>

#include "handover/Codec.h"
#include "handover/Snapshot.h"

namespace handover::fields {

// Limits of what this program can have written.
inline constexpr std::size_t kMaxText = 4096;
inline constexpr std::size_t kMaxVersion = 64;
inline constexpr std::size_t kMaxQueued = std::size_t{64} << 20;
inline constexpr std::size_t kMaxObserver = std::size_t{256} << 20;
inline constexpr std::size_t kMaxSlots = settings::kMaxClientSlots;
inline constexpr std::size_t kMaxSessions = settings::kMaxClientSlots;
inline constexpr std::size_t kMaxObserverSockets = 64;

template <typename Io, typename S>
void Head(Io& io, S& s) {
  io.Bytes(s.writerVersion, kMaxVersion);
  io.I64(s.writerPid);
  io.U32(s.writtenTick);
}

template <typename Io, typename Settings>
void ServerSettings(Io& io, Settings& s) {
  io.I32(s.NUM_OF_CLIENTS, s.CLIENTS_PER_GROUP, s.GATHER_TIME, s.SLEEP_TIME, s.OUTPUT_MESSAGES,
         s.MAX_CLIENTS_PER_ADDRESS, s.METRICS_PORT);
  io.Bytes(s.LISTEN_ADDRESS, kMaxText);
  io.I32(s.SEND_QUEUE_LIMIT);
  io.Bytes(s.BAN_FILE, kMaxText);
  io.Bytes(s.ADMIN_TOKEN_FILE, kMaxText);
  io.I32(s.basePort, s.DRAIN_SECONDS);
  io.Require(s.DRAIN_SECONDS >= 0 && s.DRAIN_SECONDS <= settings::kMaxDrainSeconds &&
             s.NUM_OF_CLIENTS <= settings::kMaxClientSlots && s.basePort >= 2 && s.basePort <= settings::kHighestPort);
}

template <typename Io, typename S>
void Counters(Io& io, S& s) {
  io.I32(s.gatheringCount, s.connectedCount, s.sessionCount, s.sessionsEndedBetweenPasses, s.noticeToggle);
  io.U32(s.gatherAgeMs);
  io.U64(s.refusedAddressLimit, s.refusedBanned, s.lobbyClientsDropped);
  io.U64(s.counters.sessionsFormed, s.counters.messagesRelayed, s.counters.bytesRelayed, s.counters.deliveries);
  io.Array(s.counters.playersRemoved);
  io.Array(s.passDurations.atMost);
  io.U64(s.passDurations.count, s.passDurations.sumUs);
  io.F64(s.startTimeSeconds);
  io.U64(s.consoleDroppedBlocks, s.consoleDroppedLines);
  io.Require(s.noticeToggle == 0 || s.noticeToggle == 1);
  io.U64(s.lastClientId);
  // Every id was given before the last one.
  io.List(s.clientIds, kMaxSlots, [&s](auto& in, auto& id) {
    in.U64(id);
    in.Require(id <= s.lastClientId);
  });
}

template <typename Io, typename C>
void Connection(Io& io, C& c) {
  using Kind = net::CarriedConnection::Kind;
  io.Record([&c](auto& in) {
    in.Enum(c.kind, Kind::Connected);
    in.I32(c.port);
    in.U32(c.bindAddress);
    in.Socket(c.socket);
    in.U32(c.peerAddress, c.idleMs);
    in.Flag(c.peerClosed, c.readFailed, c.sendFailed, c.overflowed);
    in.Bytes(c.inbox, net::kInboxSize);
    in.Bytes(c.queued, kMaxQueued);
    in.U64(c.messagesIn, c.bytesIn, c.messagesSentOrQueued, c.bytesSentOrQueued);
    in.U32(c.acceptedAgeMs, c.lastMessageAgeMs);
    in.Require(c.port >= 0 && c.port <= settings::kHighestPort);
    // A socket for every kind but a dead port, and bytes on their way only on a connection.
    in.Require((c.socket != platform::kInvalidSocket) == (c.kind != Kind::Dead));
    in.Require(c.kind == Kind::Connected || (c.inbox.empty() && c.queued.empty()));
  });
}

template <typename Io, typename S>
void Ports(Io& io, S& s) {
  io.List(s.slots, kMaxSlots, [](auto& in, auto& slot) { Connection(in, slot); });
  Connection(io, s.monitor);
  Connection(io, s.reset);
}

template <typename Io, typename P>
void Player(Io& io, P& player) {
  io.Record([&player](auto& in) {
    in.I32(player.clientIndex);
    in.Flag(player.active);
    in.I32(player.version);
    in.Flag(player.toBeDropped);
    in.Bytes(player.name, session::kNameSize - 1);
    in.Require(player.name.find('\0') == std::string::npos);
  });
}

template <typename Io, typename S>
void Sessions(Io& io, S& s) {
  io.List(s.sessions, kMaxSessions, [](auto& outer, auto& game) {
    outer.Record([&game](auto& in) {
      in.U32(game.createdTick);
      in.I32(game.activeCount, game.turnOwner);
      in.U64(game.number, game.messagesRelayed);
      in.List(game.players, session::kMaxPlayers, [](auto& each, auto& player) { Player(each, player); });
    });
  });
}

// The ports said not to listen, a byte of 0 or 1 each.
inline void DeadSlots(Writer& out, const std::vector<std::uint8_t>& dead) {
  out.Bytes(std::string(dead.begin(), dead.end()));
}
inline void DeadSlots(Reader& in, std::vector<std::uint8_t>& dead) {
  std::string bytes;
  in.Bytes(bytes, kMaxSlots);
  dead.assign(bytes.begin(), bytes.end());
  in.Require(std::all_of(dead.begin(), dead.end(), [](std::uint8_t flag) { return flag <= 1; }));
}

template <typename Io, typename S>
void PortWatch(Io& io, S& s) {
  DeadSlots(io, s.slotDead);
  io.Flag(s.monitorDead, s.resetDead);
  io.U32(s.portLookAgeMs);
  io.I32(s.portLastError);
}

// The sockets the observer keeps. Writers from before the observer's part
// had a section of its own wrote that part here, in front of them; this one
// leaves it empty.
template <typename Io, typename S, typename Text>
void ObserverSockets(Io& io, S& s, Text& olderObserverPart) {
  io.Bytes(olderObserverPart, kMaxObserver);
  io.List(s.observerSockets, kMaxObserverSockets, [](auto& in, auto& socket) {
    in.Socket(socket);
    in.Require(socket != platform::kInvalidSocket);
  });
}

// The observer's part, as the observer wrote it (the admin plane's own
// records, made with this codec).
template <typename Io, typename S>
void ObserverState(Io& io, S& s) {
  io.Bytes(s.observer, kMaxObserver);
}

}  // namespace handover::fields
