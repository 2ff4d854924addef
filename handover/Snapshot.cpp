#include "handover/Snapshot.h"

#include <algorithm>
#include <cstring>

#include "handover/Codec.h"
#include "handover/SnapshotFields.h"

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
constexpr std::uint32_t kObserverState = Tag("ADMN");
// Every section, in the order the writer writes them.
constexpr std::uint32_t kKnown[] = {kHead, kSettings, kCounters, kPorts, kSessions, kPortWatch, kObserver, kObserverState};
// Writers from before its section put the observer's part in its OBSV
// section: a snapshot that has it there is whole without this one.
constexpr std::uint32_t kOlderWritersLack = kObserverState;

std::uint32_t BitOf(std::uint32_t tag) {
  return 1u << (std::find(std::begin(kKnown), std::end(kKnown), tag) - std::begin(kKnown));
}

std::string TagName(std::uint32_t tag) {
  std::string name;
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>(tag >> (8 * i) & 0xFF);
    name += c >= 0x20 && c < 0x7F ? c : '?';
  }
  return name;
}

// The fields of the section `tag`, written or read (SnapshotFields.h);
// `older` is the observer's part where older writers put it.
template <typename Io, typename S, typename Text>
void SectionFields(std::uint32_t tag, Io& io, S& s, Text& older) {
  switch (tag) {
    case kHead:
      fields::Head(io, s);
      break;
    case kSettings:
      fields::ServerSettings(io, s.settings);
      break;
    case kCounters:
      fields::Counters(io, s);
      break;
    case kPorts:
      fields::Ports(io, s);
      break;
    case kSessions:
      fields::Sessions(io, s);
      break;
    case kPortWatch:
      fields::PortWatch(io, s);
      break;
    case kObserver:
      fields::ObserverSockets(io, s, older);
      break;
    case kObserverState:
      fields::ObserverState(io, s);
      break;
    default:
      break;
  }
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
  const std::string none;
  for (std::uint32_t tag : kKnown) {
    Writer body;
    SectionFields(tag, body, s, none);
    out.U32(tag);
    out.Flag(true);  // required: every section of this format is
    out.Bytes(body.Text());
  }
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
  std::string older;
  while (!in.AtEnd()) {
    std::uint32_t tag = 0;
    bool required = false;
    Reader section("");
    if (!in.U32(tag) || !in.Flag(required) || !in.Record(section)) {
      why = "it is cut short or malformed after its " + std::to_string(bytes.size() - in.Left()) + " first bytes";
      return false;
    }
    if (std::find(std::begin(kKnown), std::end(kKnown), tag) == std::end(kKnown)) {
      if (!required) continue;
      why = "it has a section " + TagName(tag) + " that this program does not know";
      return false;
    }
    if (seen & BitOf(tag)) {
      why = "its section " + TagName(tag) + " comes twice";
      return false;
    }
    seen |= BitOf(tag);
    SectionFields(tag, section, s, older);
    if (section.Failed()) {
      why = "its section " + TagName(tag) + " cannot be read";
      return false;
    }
  }
  // The observer's part comes in its own section or, from older writers, in
  // front of the observer's sockets: in one place, never both.
  bool ownSection = (seen & BitOf(kOlderWritersLack)) != 0;
  if ((seen | BitOf(kOlderWritersLack)) != (1u << std::size(kKnown)) - 1 || (!ownSection && older.empty())) {
    why = "it lacks a section";
    return false;
  }
  if (ownSection && !older.empty()) {
    why = "it carries the observer's part twice";
    return false;
  }
  if (!ownSection) s.observer = std::move(older);
  return Consistent(s, why);
}

}  // namespace handover
