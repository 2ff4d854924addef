#include "admin/AdminPlane.h"

#include <cinttypes>

#include "admin/EventLog.h"
#include "admin/Routes.h"
#include "admin/Token.h"
#include "handover/Codec.h"
#include "net/Address.h"
#include "platform/HandOver.h"
#include "platform/OpenedFile.h"
#include "platform/Sockets.h"
#include "platform/TcpOwners.h"
#include "platform/Tick.h"
#include "server/Log.h"
#include "server/PollTokens.h"
#include "server/PortWatch.h"
#include "settings/Settings.h"

namespace admin {

// The admin port's sockets are the plane's: the loop hands it their readiness.
static_assert(http::Listener::kTokenCount <= server::kObserverTokens.count,
              "the admin port needs more poll tokens than the observer has");

AdminPlane::AdminPlane(server::ServerControl loop) : control(loop) { control.Attach(this); }

AdminPlane::~AdminPlane() {
  control.Attach(nullptr);
  port.Close();
}

bool AdminPlane::Prepare(std::string& failure) {
  if (!Wanted()) return true;
  return TakeToken(control.Settings(), token, tokenPath, madeToken, failure);
}

void AdminPlane::Open(platform::Poller& poller) {
  int number = control.Settings().METRICS_PORT;
  if (number <= 0) return;
  poller_ = &poller;
  portTriedTick_ = platform::timeGetTime();
  if (port.Open(&poller, number, server::kObserverTokens.first) == 1) return;
  portSaidDead_ = true;
  int error = platform::WSAGetLastError();
  std::string text = "The metrics port " + std::to_string(number) + " cannot be opened: " + server::SocketErrorText(error);
  std::vector<server::LogField> fields{{"port", std::int64_t{number}}};
  // Whoever holds it may be waiting for the operator's token: name them.
  std::vector<platform::TcpHolder> holders = platform::LoopbackListenersOn(number, true);
  if (!holders.empty()) {
    const platform::TcpHolder& holder = holders.front();
    std::string who = platform::UserText(holder.user);
    text += holder.process != 0 ? "; held by process " + std::to_string(holder.process) + " (" + holder.program +
                                      ") of " + who
                                : "; held by a program of " + who;
    fields.emplace_back("holder_uid", std::int64_t{holder.user});
    if (holder.process != 0) fields.emplace_back("holder_pid", std::int64_t{holder.process});
  }
  control.notices().Tell(server::NoticeLevel::Warning, server::LogEvent::PortRetry, text + "; trying again every second.",
                         fields);
}

// As the slots' ports are: another program may hold it for a while.
void AdminPlane::RetryPort() {
  platform::Tick now = platform::timeGetTime();
  if (platform::ElapsedMs(now, portTriedTick_) < kPortRetryMs) return;
  portTriedTick_ = now;
  int number = control.Settings().METRICS_PORT;
  if (port.Open(poller_, number, server::kObserverTokens.first) != 1) return;
  portSaidDead_ = false;
  control.notices().Notify(server::NoticeLevel::Info, server::LogEvent::PortBack, "The metrics port %d listens again.", number);
}

void AdminPlane::ServeReady(std::uint32_t socketToken, unsigned) {
  if (!port.OwnsToken(socketToken)) return;
  port.ServeReady(socketToken);
  // Answered at once, from the server as it stands now.
  if (port.HasRequestsWaiting()) {
    port.AnswerWaiting([this](const http::Request& request) { return AnswerRequest(*this, request); });
  }
}

void AdminPlane::PassEnded(const server::PassCounts& counts) {
  if (!Wanted()) return;
  // The server runs now, its ports open: a token made at start may be written.
  if (token.empty() && !madeToken.empty()) WriteMadeToken(control.notices(), tokenPath, madeToken, token);
  history.Sample(platform::timeGetTime(), {counts.clients, counts.gathered, counts.sessions});
  if (portSaidDead_) RetryPort();
  port.ServePass();
  if (unauthorizedLog.IsEmpty()) return;
  unauthorizedLog.TakeDue(platform::timeGetTime(), [&](std::uint32_t address, std::uint64_t count) {
    std::string from = address == 0 ? "other addresses" : net::FormatAddress(address);
    control.notices().Notify(server::NoticeLevel::Warning, server::LogEvent::AdminRefusedMore,
                             "Admin API: refused %" PRIu64 " more requests without the right token from %s "
                             "in the last minute.",
                             count, from.c_str());
  });
}

void AdminPlane::NoteUnauthorized(std::uint32_t address) {
  ++unauthorized;
  if (!unauthorizedLog.Record(address, platform::timeGetTime())) return;
  control.notices().Notify(server::NoticeLevel::Warning, server::LogEvent::AdminRefused,
                           "Admin API: refused a request from %s without the right token.",
                           net::FormatAddress(address).c_str());
}

bool AdminPlane::Reload(const settings::ServerSettings& next, server::ReloadReport& report) {
  // The admin port itself needs a restart; without it nobody uses a token.
  if (!Wanted()) return true;
  std::string before = token;
  std::string failure;
  if (!RetakeToken(next, control.notices(), token, tokenPath, failure)) {
    report.errors.push_back(failure);
    return false;
  }
  report.tokenChanged = token != before;
  return true;
}

void AdminPlane::SessionFormed(const session::GameSession& game) {
  if (!Wanted()) return;
  // The sessions that ended since the last one formed are forgotten.
  std::erase_if(playerAddresses_, [&](const auto& entry) {
    for (const session::GameSession* running = control.FirstSession(); running != nullptr; running = running->next) {
      if (running->number == entry.first) return false;
    }
    return true;
  });
  std::array<std::uint32_t, session::kMaxPlayers>& addresses = playerAddresses_[game.number];
  for (int p = 0; p < game.playerCount; ++p) addresses[p] = control.Slot(game.slots[p].clientIndex).address;
  RecordSessionFormed(*this, game);
}

std::uint32_t AdminPlane::PlayerAddress(const session::GameSession& game, int player) const {
  auto found = playerAddresses_.find(game.number);
  if (found != playerAddresses_.end()) return found->second[static_cast<std::size_t>(player)];
  return control.Slot(game.slots[player].clientIndex).address;
}

void AdminPlane::PlayerRemoved(const session::GameSession& game, int player, session::RemovalCause cause) {
  if (Wanted()) RecordPlayerRemoved(*this, game, player, cause);
}

void AdminPlane::ChatCopied(const session::GameSession& game, int player, const char* text) {
  if (Wanted()) RecordChat(*this, game, player, text);
}

void AdminPlane::LobbyClientDropped(int slot, const char* cause) {
  if (Wanted()) RecordLobbyDrop(*this, slot, cause);
}

void AdminPlane::ClientRefused(int slot, std::uint32_t address, server::Refusal refusal) {
  if (Wanted()) RecordRefusal(*this, slot, address, refusal);
}

// The token, the admin port's listener, the events and the history: the
// operator's page and tools go on as if the server had never changed.
void AdminPlane::SaveForHandOver(std::string& saved, std::vector<platform::SocketHandle>& sockets) {
  handover::Writer out;
  out.Bytes(token);
  out.Bytes(tokenPath);
  platform::SocketHandle listener = port.ListenerSocket();
  out.I64(listener == platform::kInvalidSocket ? -1 : static_cast<std::int64_t>(listener));
  if (listener != platform::kInvalidSocket) sockets.push_back(listener);
  out.U64(events.NextSequence());
  for (std::size_t kind = 0; kind < events::EventLog::kKinds; ++kind) {
    const events::EventRing& ring = events.RingOf(static_cast<events::EventKind>(kind));
    out.U64(ring.Size());
    for (std::size_t at = 0; at < ring.Size(); ++at) {
      out.U64(ring.SequenceAt(at));
      out.Bytes(ring.TextAt(at));
    }
  }
  out.U64(history.Last());
  out.U32(platform::ElapsedMs(platform::timeGetTime(), history.Due()));
  std::uint64_t first = history.Last() > 0 ? history.FirstKept() : 1;
  out.U64(history.Last() + 1 - first);
  for (std::uint64_t sequence = first; sequence <= history.Last(); ++sequence) {
    const events::CounterSample& sample = history.At(sequence);
    out.I32(sample.clients);
    out.I32(sample.lobby);
    out.I32(sample.sessions);
  }
  out.U64(unauthorized);
  out.U64(playerAddresses_.size());
  for (const auto& [number, addresses] : playerAddresses_) {
    out.U64(number);
    for (std::uint32_t address : addresses) out.U32(address);
  }
  saved = out.Take();
}

namespace {

bool ReadEvents(handover::Reader& in, events::EventLog& log) {
  std::uint64_t next = 0;
  if (!in.U64(next) || next == 0) return false;
  for (std::size_t kind = 0; kind < events::EventLog::kKinds; ++kind) {
    auto eventKind = static_cast<events::EventKind>(kind);
    const events::EventRing& ring = log.RingOf(eventKind);
    std::uint64_t count = 0;
    if (!in.U64(count) || count > ring.Capacity()) return false;
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint64_t sequence = 0;
      std::string event;
      if (!in.U64(sequence) || sequence >= next || !in.Bytes(event, ring.MaxBytes())) return false;
      if (!log.Resume(eventKind, sequence, std::move(event))) return false;
    }
  }
  log.ResumeNumbering(next);
  return true;
}

}  // namespace

bool AdminPlane::TakeOverFrom(std::string_view saved, platform::Poller& poller, std::string& failure) {
  handover::Reader in(saved);
  std::int64_t listener = -1;
  bool read = in.Bytes(token, 4096) && in.Bytes(tokenPath, 4096) && in.I64(listener) && ReadEvents(in, events);
  std::uint64_t last = 0;
  std::uint32_t dueAgeMs = 0;
  std::uint64_t samples = 0;
  read = read && in.U64(last) && in.U32(dueAgeMs) && in.U64(samples) && samples <= events::CounterHistory::kCapacity &&
         samples <= last + 1;
  std::vector<events::CounterSample> kept(read ? samples : 0);
  for (events::CounterSample& sample : kept) {
    read = read && in.I32(sample.clients) && in.I32(sample.lobby) && in.I32(sample.sessions);
  }
  std::uint64_t sessions = 0;
  read = read && in.U64(unauthorized) && in.U64(sessions) && sessions <= settings::kMaxClientSlots;
  for (std::uint64_t i = 0; read && i < sessions; ++i) {
    std::uint64_t number = 0;
    read = in.U64(number);
    std::array<std::uint32_t, session::kMaxPlayers>& addresses = playerAddresses_[number];
    for (std::uint32_t& address : addresses) read = read && in.U32(address);
  }
  if (!read) {
    failure = "the admin plane's part of the state cannot be read";
    return false;
  }
  if (last > 0) history.Resume(last, platform::timeGetTime() - dueAgeMs, kept);
  int number = control.Settings().METRICS_PORT;
  if (listener >= 0) {
    int bound = 0;
    platform::SocketHandle socket = platform::InheritedSocket(static_cast<platform::SocketHandle>(listener));
    if (platform::DescribeInherited(socket, bound) != platform::InheritedKind::Listener || bound != number) {
      failure = "descriptor " + std::to_string(listener) + " is not the admin port " + std::to_string(number);
      return false;
    }
    poller_ = &poller;
    port.TakeOver(&poller, socket, server::kObserverTokens.first);
  } else {
    // The old process could not open it either: tried again here.
    Open(poller);
  }
  return true;
}

void AdminPlane::HandOverNews(const char* outcome, const std::string& text) {
  if (!Wanted()) return;
  http::Json fields;
  fields["outcome"] = outcome;
  fields["text"] = text;
  fields["pid"] = platform::CurrentProcessId();
  fields["version"] = control.Version();
  RecordEvent(*this, events::EventKind::Moderation, "hand_over", fields);
}

}  // namespace admin
