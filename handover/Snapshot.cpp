#include "handover/Snapshot.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "handover/Codec.h"

namespace handover {
namespace {

constexpr char kMagic[] = "PELVORIN-STATE\n";  // its NUL is not written
constexpr std::size_t kMagicLength = sizeof kMagic - 1;

// Sections: the reader refuses a section it does not know only when the
// writer marked it required.
constexpr std::uint32_t Tag(const char (&name)[5]) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(name[0])) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(name[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(name[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(name[3])) << 24;
}
constexpr std::uint32_t kHead = Tag("HEAD");
constexpr std::uint32_t kSettings = Tag("SETT");
constexpr std::uint32_t kCounters = Tag("CNTR");
constexpr std::uint32_t kPorts = Tag("PORT");
constexpr std::uint32_t kSessions = Tag("SESS");
constexpr std::uint32_t kPortWatch = Tag("WTCH");
constexpr std::uint32_t kObserver = Tag("OBSV");
constexpr std::uint32_t kKnown[] = {kHead, kSettings, kCounters, kPorts, kSessions, kPortWatch, kObserver};

// Limits of what this program can have written.
constexpr std::size_t kMaxText = 4096;
constexpr std::size_t kMaxQueued = std::size_t{64} << 20;
constexpr std::size_t kMaxObserver = std::size_t{256} << 20;
constexpr std::uint32_t kMaxSessions = settings::kMaxClientSlots;
constexpr std::uint32_t kMaxObserverSockets = 64;

std::string TagName(std::uint32_t tag) {
  std::string name;
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>(tag >> (8 * i) & 0xFF);
    name += c >= 0x20 && c < 0x7F ? c : '?';
  }
  return name;
}

void WriteSection(Writer& out, std::uint32_t tag, const Writer& body) {
  out.U32(tag);
  out.U8(1);  // required: every section of this format is
  out.Bytes(body.Text());
}

void WriteConnection(Writer& out, const net::CarriedConnection& c) {
  std::size_t record = out.Begin();
  out.U8(static_cast<std::uint8_t>(c.kind));
  out.I32(c.port);
  out.U32(c.bindAddress);
  out.I64(c.socket == platform::kInvalidSocket ? -1 : static_cast<std::int64_t>(c.socket));
  out.U32(c.peerAddress);
  out.U32(c.idleMs);
  out.U8(c.peerClosed);
  out.U8(c.readFailed);
  out.U8(c.sendFailed);
  out.U8(c.overflowed);
  out.Bytes(c.inbox);
  out.Bytes(c.queued);
  out.U64(c.messagesIn);
  out.U64(c.bytesIn);
  out.U64(c.messagesSentOrQueued);
  out.U64(c.bytesSentOrQueued);
  out.U32(c.acceptedAgeMs);
  out.U32(c.lastMessageAgeMs);
  out.End(record);
}

bool ReadSocket(Reader& in, platform::SocketHandle& socket) {
  std::int64_t number = 0;
  if (!in.I64(number)) return false;
  if (number == -1) {
    socket = platform::kInvalidSocket;
    return true;
  }
  // 0 to 2 are standard input, output and error, never a server's socket.
  if (number < 3 || number > INT_MAX) return false;
  socket = static_cast<platform::SocketHandle>(number);
  return true;
}

bool ReadConnection(Reader& outer, net::CarriedConnection& c) {
  Reader in("");
  if (!outer.Record(in)) return false;
  std::uint8_t kind = 0;
  if (!in.U8(kind) || kind > static_cast<std::uint8_t>(net::CarriedConnection::Kind::Connected)) return false;
  c.kind = static_cast<net::CarriedConnection::Kind>(kind);
  bool read = in.I32(c.port) && in.U32(c.bindAddress) && ReadSocket(in, c.socket) && in.U32(c.peerAddress) &&
              in.U32(c.idleMs) && in.Flag(c.peerClosed) && in.Flag(c.readFailed) && in.Flag(c.sendFailed) &&
              in.Flag(c.overflowed) && in.Bytes(c.inbox, net::kInboxSize) && in.Bytes(c.queued, kMaxQueued) &&
              in.U64(c.messagesIn) && in.U64(c.bytesIn) && in.U64(c.messagesSentOrQueued) &&
              in.U64(c.bytesSentOrQueued) && in.U32(c.acceptedAgeMs) && in.U32(c.lastMessageAgeMs);
  if (!read || c.port < 0 || c.port > settings::kHighestPort) return false;
  bool hasSocket = c.socket != platform::kInvalidSocket;
  if (hasSocket != (c.kind != net::CarriedConnection::Kind::Dead)) return false;
  // Only a connection has bytes on their way.
  return c.kind == net::CarriedConnection::Kind::Connected || (c.inbox.empty() && c.queued.empty());
}

void WriteSettings(Writer& out, const settings::ServerSettings& s) {
  out.I32(s.NUM_OF_CLIENTS);
  out.I32(s.CLIENTS_PER_GROUP);
  out.I32(s.GATHER_TIME);
  out.I32(s.SLEEP_TIME);
  out.I32(s.OUTPUT_MESSAGES);
  out.I32(s.MAX_CLIENTS_PER_ADDRESS);
  out.I32(s.METRICS_PORT);
  out.Bytes(s.LISTEN_ADDRESS);
  out.I32(s.SEND_QUEUE_LIMIT);
  out.Bytes(s.BAN_FILE);
  out.Bytes(s.ADMIN_TOKEN_FILE);
  out.I32(s.basePort);
  out.I32(s.DRAIN_SECONDS);
}

bool ReadSettings(Reader& in, settings::ServerSettings& s) {
  return in.I32(s.NUM_OF_CLIENTS) && in.I32(s.CLIENTS_PER_GROUP) && in.I32(s.GATHER_TIME) && in.I32(s.SLEEP_TIME) &&
         in.I32(s.OUTPUT_MESSAGES) && in.I32(s.MAX_CLIENTS_PER_ADDRESS) && in.I32(s.METRICS_PORT) &&
         in.Bytes(s.LISTEN_ADDRESS, kMaxText) && in.I32(s.SEND_QUEUE_LIMIT) && in.Bytes(s.BAN_FILE, kMaxText) &&
         in.Bytes(s.ADMIN_TOKEN_FILE, kMaxText) && in.I32(s.basePort) && in.I32(s.DRAIN_SECONDS) && s.DRAIN_SECONDS >= 0 &&
         s.DRAIN_SECONDS <= settings::kMaxDrainSeconds && s.NUM_OF_CLIENTS <= settings::kMaxClientSlots &&
         s.basePort >= 2 && s.basePort <= settings::kHighestPort;
}

void WriteCounters(Writer& out, const Snapshot& s) {
  out.I32(s.gatheringCount);
  out.I32(s.connectedCount);
  out.I32(s.sessionCount);
  out.I32(s.sessionsEndedBetweenPasses);
  out.I32(s.noticeToggle);
  out.U32(s.gatherAgeMs);
  out.U64(s.refusedAddressLimit);
  out.U64(s.refusedBanned);
  out.U64(s.lobbyClientsDropped);
  out.U64(s.counters.sessionsFormed);
  out.U64(s.counters.messagesRelayed);
  out.U64(s.counters.bytesRelayed);
  out.U64(s.counters.deliveries);
  out.U32(session::kRemovalCauseCount);
  for (std::uint64_t removed : s.counters.playersRemoved) out.U64(removed);
  out.U32(server::PassHistogram::kBucketCount);
  for (std::uint64_t bucket : s.passDurations.atMost) out.U64(bucket);
  out.U64(s.passDurations.count);
  out.U64(s.passDurations.sumUs);
  out.F64(s.startTimeSeconds);
  out.U64(s.consoleDroppedBlocks);
  out.U64(s.consoleDroppedLines);
  out.U64(s.lastClientId);
  out.U32(static_cast<std::uint32_t>(s.clientIds.size()));
  for (std::uint64_t id : s.clientIds) out.U64(id);
}

bool ReadCounters(Reader& in, Snapshot& s) {
  std::uint32_t causes = 0;
  std::uint32_t buckets = 0;
  bool read = in.I32(s.gatheringCount) && in.I32(s.connectedCount) && in.I32(s.sessionCount) &&
              in.I32(s.sessionsEndedBetweenPasses) && in.I32(s.noticeToggle) && in.U32(s.gatherAgeMs) &&
              in.U64(s.refusedAddressLimit) && in.U64(s.refusedBanned) && in.U64(s.lobbyClientsDropped) &&
              in.U64(s.counters.sessionsFormed) && in.U64(s.counters.messagesRelayed) &&
              in.U64(s.counters.bytesRelayed) && in.U64(s.counters.deliveries) && in.U32(causes);
  if (!read || causes != session::kRemovalCauseCount) return false;
  for (std::uint64_t& removed : s.counters.playersRemoved) {
    if (!in.U64(removed)) return false;
  }
  if (!in.U32(buckets) || buckets != server::PassHistogram::kBucketCount) return false;
  for (std::uint64_t& bucket : s.passDurations.atMost) {
    if (!in.U64(bucket)) return false;
  }
  std::uint32_t ids = 0;
  read = in.U64(s.passDurations.count) && in.U64(s.passDurations.sumUs) && in.F64(s.startTimeSeconds) &&
         in.U64(s.consoleDroppedBlocks) && in.U64(s.consoleDroppedLines) &&
         (s.noticeToggle == 0 || s.noticeToggle == 1) && in.U64(s.lastClientId) && in.U32(ids) &&
         ids <= static_cast<std::uint32_t>(settings::kMaxClientSlots);
  if (!read) return false;
  s.clientIds.assign(ids, 0);
  for (std::uint64_t& id : s.clientIds) {
    // Every id was given before the last one.
    if (!in.U64(id) || id > s.lastClientId) return false;
  }
  return true;
}

void WritePorts(Writer& out, const Snapshot& s) {
  out.U32(static_cast<std::uint32_t>(s.slots.size()));
  for (const net::CarriedConnection& slot : s.slots) WriteConnection(out, slot);
  WriteConnection(out, s.monitor);
  WriteConnection(out, s.reset);
}

bool ReadPorts(Reader& in, Snapshot& s) {
  std::uint32_t count = 0;
  if (!in.U32(count) || count > settings::kMaxClientSlots) return false;
  s.slots.assign(count, {});
  for (net::CarriedConnection& slot : s.slots) {
    if (!ReadConnection(in, slot)) return false;
  }
  return ReadConnection(in, s.monitor) && ReadConnection(in, s.reset);
}

void WriteSessions(Writer& out, const Snapshot& s) {
  out.U32(static_cast<std::uint32_t>(s.sessions.size()));
  for (const CarriedSession& game : s.sessions) {
    std::size_t record = out.Begin();
    out.U32(game.createdTick);
    out.I32(game.activeCount);
    out.I32(game.turnOwner);
    out.U64(game.number);
    out.U64(game.messagesRelayed);
    out.U32(static_cast<std::uint32_t>(game.players.size()));
    for (const CarriedPlayer& player : game.players) {
      std::size_t inner = out.Begin();
      out.I32(player.clientIndex);
      out.U8(player.active);
      out.I32(player.version);
      out.U8(player.toBeDropped);
      out.Bytes(player.name);
      out.End(inner);
    }
    out.End(record);
  }
}

bool ReadPlayer(Reader& outer, CarriedPlayer& player) {
  Reader in("");
  return outer.Record(in) && in.I32(player.clientIndex) && in.Flag(player.active) && in.I32(player.version) &&
         in.Flag(player.toBeDropped) && in.Bytes(player.name, session::kNameSize - 1) &&
         player.name.find('\0') == std::string::npos;
}

bool ReadSessions(Reader& in, Snapshot& s) {
  std::uint32_t count = 0;
  if (!in.U32(count) || count > kMaxSessions) return false;
  s.sessions.assign(count, {});
  for (CarriedSession& game : s.sessions) {
    Reader record("");
    std::uint32_t players = 0;
    if (!in.Record(record) || !record.U32(game.createdTick) || !record.I32(game.activeCount) ||
        !record.I32(game.turnOwner) || !record.U64(game.number) || !record.U64(game.messagesRelayed) ||
        !record.U32(players) || players > static_cast<std::uint32_t>(session::kMaxPlayers)) {
      return false;
    }
    game.players.assign(players, {});
    for (CarriedPlayer& player : game.players) {
      if (!ReadPlayer(record, player)) return false;
    }
  }
  return true;
}

void WritePortWatch(Writer& out, const Snapshot& s) {
  out.Bytes(std::string(s.slotDead.begin(), s.slotDead.end()));
  out.U8(s.monitorDead);
  out.U8(s.resetDead);
  out.U32(s.portLookAgeMs);
  out.I32(s.portLastError);
}

bool ReadPortWatch(Reader& in, Snapshot& s) {
  std::string dead;
  if (!in.Bytes(dead, settings::kMaxClientSlots)) return false;
  s.slotDead.assign(dead.begin(), dead.end());
  return std::all_of(dead.begin(), dead.end(), [](char flag) { return flag == 0 || flag == 1; }) &&
         in.Flag(s.monitorDead) && in.Flag(s.resetDead) && in.U32(s.portLookAgeMs) && in.I32(s.portLastError);
}

void WriteObserver(Writer& out, const Snapshot& s) {
  out.Bytes(s.observer);
  out.U32(static_cast<std::uint32_t>(s.observerSockets.size()));
  for (platform::SocketHandle socket : s.observerSockets) out.I64(static_cast<std::int64_t>(socket));
}

bool ReadObserver(Reader& in, Snapshot& s) {
  std::uint32_t count = 0;
  if (!in.Bytes(s.observer, kMaxObserver) || !in.U32(count) || count > kMaxObserverSockets) return false;
  s.observerSockets.assign(count, platform::kInvalidSocket);
  for (platform::SocketHandle& socket : s.observerSockets) {
    if (!ReadSocket(in, socket) || socket == platform::kInvalidSocket) return false;
  }
  return true;
}

// What the loop's state must hold together for the new process to take it.
bool Consistent(const Snapshot& s, std::string& why) {
  int slotCount = s.settings.NUM_OF_CLIENTS > 0 ? s.settings.NUM_OF_CLIENTS : 0;
  if (s.slots.size() != static_cast<std::size_t>(slotCount)) {
    why = "it carries " + std::to_string(s.slots.size()) + " client slots for NUM_OF_CLIENTS " +
          std::to_string(s.settings.NUM_OF_CLIENTS);
    return false;
  }
  if (!s.slotDead.empty() && s.slotDead.size() != s.slots.size()) {
    why = "its port watch does not match its client slots";
    return false;
  }
  for (std::size_t k = 0; k < s.slots.size(); ++k) {
    if (s.slots[k].port != s.settings.basePort + static_cast<int>(k)) {
      why = "client slot " + std::to_string(k) + " has port " + std::to_string(s.slots[k].port);
      return false;
    }
  }
  if (s.monitor.port != s.settings.basePort - 2 || s.reset.port != s.settings.basePort - 1 ||
      s.reset.kind == net::CarriedConnection::Kind::Connected) {
    why = "its operator ports are not the monitor and reset ports of its base port";
    return false;
  }
  std::vector<platform::SocketHandle> sockets = CarriedSockets(s);
  std::sort(sockets.begin(), sockets.end());
  if (std::adjacent_find(sockets.begin(), sockets.end()) != sockets.end()) {
    why = "two of its ports claim one socket";
    return false;
  }
  std::vector<std::uint8_t> seated(s.slots.size(), 0);
  for (const CarriedSession& game : s.sessions) {
    std::string which = "session " + std::to_string(game.number);
    if (game.createdTick == 0) {
      why = which + " has the lobby's stamp 0";
      return false;
    }
    int active = 0;
    for (const CarriedPlayer& player : game.players) {
      if (player.clientIndex < 0 || static_cast<std::size_t>(player.clientIndex) >= s.slots.size()) {
        why = which + " has a player on client slot " + std::to_string(player.clientIndex) + ", which does not exist";
        return false;
      }
      if (!player.active) continue;
      ++active;
      auto slot = static_cast<std::size_t>(player.clientIndex);
      if (s.slots[slot].kind != net::CarriedConnection::Kind::Connected || seated[slot]) {
        why = which + " seats a player on client slot " + std::to_string(slot) +
              ", which has no client or seats another player";
        return false;
      }
      seated[slot] = 1;
    }
    if (active != game.activeCount || game.turnOwner < -1 || game.turnOwner >= static_cast<int>(game.players.size())) {
      why = which + " does not hold together (active players, turn holder)";
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<platform::SocketHandle> CarriedSockets(const Snapshot& s) {
  std::vector<platform::SocketHandle> sockets;
  for (const net::CarriedConnection& slot : s.slots) {
    if (slot.socket != platform::kInvalidSocket) sockets.push_back(slot.socket);
  }
  for (const net::CarriedConnection* port : {&s.monitor, &s.reset}) {
    if (port->socket != platform::kInvalidSocket) sockets.push_back(port->socket);
  }
  sockets.insert(sockets.end(), s.observerSockets.begin(), s.observerSockets.end());
  return sockets;
}

std::string WriteSnapshot(const Snapshot& s) {
  Writer out;
  for (std::size_t i = 0; i < kMagicLength; ++i) out.U8(static_cast<std::uint8_t>(kMagic[i]));
  out.U32(kSnapshotFormat);
  auto section = [&out, &s](std::uint32_t tag, void (*write)(Writer&, const Snapshot&)) {
    Writer body;
    write(body, s);
    WriteSection(out, tag, body);
  };
  section(kHead, [](Writer& head, const Snapshot& from) {
    head.Bytes(from.writerVersion);
    head.I64(from.writerPid);
    head.U32(from.writtenTick);
  });
  section(kSettings, [](Writer& body, const Snapshot& from) { WriteSettings(body, from.settings); });
  section(kCounters, WriteCounters);
  section(kPorts, WritePorts);
  section(kSessions, WriteSessions);
  section(kPortWatch, WritePortWatch);
  section(kObserver, WriteObserver);
  return out.Take();
}

bool ReadSnapshot(std::string_view bytes, Snapshot& s, std::string& why) {
  s = Snapshot{};
  if (bytes.size() < kMagicLength + 4 || std::memcmp(bytes.data(), kMagic, kMagicLength) != 0) {
    why = "it is no snapshot of this server's state";
    return false;
  }
  Reader in(bytes.substr(kMagicLength));
  std::uint32_t format = 0;
  in.U32(format);
  if (format != kSnapshotFormat) {
    why = "its format " + std::to_string(format) + " is unknown to this program, which reads format " +
          std::to_string(kSnapshotFormat);
    return false;
  }
  std::uint32_t seen = 0;
  while (!in.AtEnd()) {
    std::uint32_t tag = 0;
    bool required = false;
    Reader section("");
    if (!in.U32(tag) || !in.Flag(required) || !in.Record(section)) {
      why = "it is cut short or malformed after its " + std::to_string(bytes.size() - in.Left()) + " first bytes";
      return false;
    }
    const std::uint32_t* known = std::find(std::begin(kKnown), std::end(kKnown), tag);
    if (known == std::end(kKnown)) {
      if (!required) continue;
      why = "it has a section " + TagName(tag) + " that this program does not know";
      return false;
    }
    std::uint32_t bit = 1u << (known - std::begin(kKnown));
    if (seen & bit) {
      why = "its section " + TagName(tag) + " comes twice";
      return false;
    }
    seen |= bit;
    bool read = false;
    if (tag == kHead) {
      read = section.Bytes(s.writerVersion, 64) && section.I64(s.writerPid) && section.U32(s.writtenTick);
    } else if (tag == kSettings) {
      read = ReadSettings(section, s.settings);
    } else if (tag == kCounters) {
      read = ReadCounters(section, s);
    } else if (tag == kPorts) {
      read = ReadPorts(section, s);
    } else if (tag == kSessions) {
      read = ReadSessions(section, s);
    } else if (tag == kPortWatch) {
      read = ReadPortWatch(section, s);
    } else {
      read = ReadObserver(section, s);
    }
    if (!read) {
      why = "its section " + TagName(tag) + " cannot be read";
      return false;
    }
  }
  if (seen != (1u << std::size(kKnown)) - 1) {
    why = "it lacks a section";
    return false;
  }
  return Consistent(s, why);
}

}  // namespace handover
