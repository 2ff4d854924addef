// The admin plane's side of a hand-over: the token, the admin port's
// listener, the events, the counters' history and the players' addresses go
// to the new process, so that the operator's page and tools go on as if the
// server had never changed.
#include <array>
#include <string>
#include <vector>

#include "admin/AdminPlane.h"
#include "handover/Codec.h"
#include "platform/HandOver.h"
#include "platform/Tick.h"
#include "server/PollTokens.h"
#include "settings/Settings.h"

namespace admin {
namespace {

constexpr std::size_t kMaxText = 4096;

struct CarriedEvent {
  std::uint64_t sequence = 0;
  std::string text;
};

struct CarriedAddresses {
  std::uint64_t session = 0;
  std::array<std::uint32_t, session::kMaxPlayers> players{};
};

// The plane's part of the snapshot, in a form that owns nothing of the
// process: its listener as a descriptor number, the history's timer as an age.
struct CarriedPlane {
  std::string token;
  std::string tokenPath;
  platform::SocketHandle listener = platform::kInvalidSocket;
  std::uint64_t nextEvent = 1;
  std::vector<CarriedEvent> rings[events::EventLog::kKinds];
  std::uint64_t historyLast = 0;
  std::uint32_t historyDueAgeMs = 0;
  std::vector<events::CounterSample> samples;  // from the oldest kept to historyLast
  std::uint64_t unauthorized = 0;
  std::vector<CarriedAddresses> playerAddresses;
};

// The record's one list of fields, for the writer and the reader alike
// (handover/Codec.h); `log` gives each ring's bounds.
template <typename Io, typename Plane>
void PlaneFields(Io& io, Plane& plane, const events::EventLog& log) {
  io.Bytes(plane.token, kMaxText);
  io.Bytes(plane.tokenPath, kMaxText);
  io.Socket(plane.listener);
  io.U64(plane.nextEvent);
  io.Require(plane.nextEvent != 0);
  for (std::size_t kind = 0; kind < events::EventLog::kKinds; ++kind) {
    const events::EventRing& ring = log.RingOf(static_cast<events::EventKind>(kind));
    io.template List<std::uint64_t>(plane.rings[kind], ring.Capacity(), [&](auto& in, auto& event) {
      in.U64(event.sequence);
      in.Require(event.sequence < plane.nextEvent);
      in.Bytes(event.text, ring.MaxBytes());
    });
  }
  io.U64(plane.historyLast);
  io.U32(plane.historyDueAgeMs);
  io.template List<std::uint64_t>(plane.samples, events::CounterHistory::kCapacity, [](auto& in, auto& sample) {
    in.I32(sample.clients, sample.lobby, sample.sessions);
  });
  io.Require(plane.samples.size() <= plane.historyLast + 1);
  io.U64(plane.unauthorized);
  io.template List<std::uint64_t>(plane.playerAddresses, settings::kMaxClientSlots, [](auto& in, auto& entry) {
    in.U64(entry.session);
    for (auto& address : entry.players) in.U32(address);
  });
}

}  // namespace

void AdminPlane::SaveForHandOver(std::string& saved, std::vector<platform::SocketHandle>& sockets) {
  CarriedPlane carried;
  carried.token = token;
  carried.tokenPath = tokenPath;
  carried.listener = port.ListenerSocket();
  if (carried.listener != platform::kInvalidSocket) sockets.push_back(carried.listener);
  carried.nextEvent = events.NextSequence();
  for (std::size_t kind = 0; kind < events::EventLog::kKinds; ++kind) {
    const events::EventRing& ring = events.RingOf(static_cast<events::EventKind>(kind));
    for (std::size_t at = 0; at < ring.Size(); ++at) carried.rings[kind].push_back({ring.SequenceAt(at), ring.TextAt(at)});
  }
  carried.historyLast = history.Last();
  carried.historyDueAgeMs = platform::ElapsedMs(platform::timeGetTime(), history.Due());
  std::uint64_t first = history.Last() > 0 ? history.FirstKept() : 1;
  for (std::uint64_t sequence = first; sequence <= history.Last(); ++sequence) carried.samples.push_back(history.At(sequence));
  carried.unauthorized = unauthorized;
  for (const auto& [number, addresses] : playerAddresses_) carried.playerAddresses.push_back({number, addresses});
  handover::Writer out;
  PlaneFields(out, carried, events);
  saved = out.Take();
}

bool AdminPlane::TakeOverFrom(std::string_view saved, platform::Poller& poller, std::string& failure) {
  CarriedPlane carried;
  handover::Reader in(saved);
  PlaneFields(in, carried, events);
  bool read = !in.Failed();
  for (std::size_t kind = 0; read && kind < events::EventLog::kKinds; ++kind) {
    for (CarriedEvent& event : carried.rings[kind]) {
      // Each ring's numbers rise.
      read = read && events.Resume(static_cast<events::EventKind>(kind), event.sequence, std::move(event.text));
    }
  }
  if (!read) {
    failure = "the admin plane's part of the state cannot be read";
    return false;
  }
  events.ResumeNumbering(carried.nextEvent);
  token = carried.token;
  tokenPath = carried.tokenPath;
  unauthorized = carried.unauthorized;
  for (const CarriedAddresses& entry : carried.playerAddresses) playerAddresses_[entry.session] = entry.players;
  if (carried.historyLast > 0) {
    history.Resume(carried.historyLast, platform::timeGetTime() - carried.historyDueAgeMs, carried.samples);
  }
  int number = control.Settings().METRICS_PORT;
  if (carried.listener == platform::kInvalidSocket) {
    // The old process could not open it either: tried again here.
    Open(poller);
    return true;
  }
  int bound = 0;
  platform::SocketHandle socket = platform::InheritedSocket(carried.listener);
  if (platform::DescribeInherited(socket, bound) != platform::InheritedKind::Listener || bound != number) {
    failure = "descriptor " + std::to_string(carried.listener) + " is not the admin port " + std::to_string(number);
    return false;
  }
  poller_ = &poller;
  port.TakeOver(&poller, socket, server::kObserverTokens.first);
  return true;
}

}  // namespace admin
