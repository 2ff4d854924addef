#include "admin/AdminPlane.h"

#include "admin/EventLog.h"
#include "admin/Routes.h"
#include "admin/Token.h"
#include "handover/Codec.h"
#include "platform/HandOver.h"
#include "platform/Sockets.h"
#include "platform/Tick.h"
#include "server/PortWatch.h"

namespace admin {

static_assert(http::Listener::kListenerToken >= server::kFirstObserverToken,
              "the admin port's sockets must be reported to the plane");

AdminPlane::AdminPlane(server::ServerControl loop) : control(loop) { control.Attach(this); }

AdminPlane::~AdminPlane() {
  control.Attach(nullptr);
  port.Close();
}

bool AdminPlane::Prepare(std::string& failure) {
  if (!Wanted()) return true;
  return TakeToken(control.Settings(), control.notices(), token, tokenPath, failure);
}

void AdminPlane::Open(platform::Poller& poller) {
  int number = control.Settings().METRICS_PORT;
  if (number <= 0) return;
  if (port.Open(&poller, number) == 1) return;
  control.notices().Notify(server::NoticeLevel::Warning, "The metrics port %d cannot be opened: no metrics (%s).",
                           number, server::SocketErrorText(platform::WSAGetLastError()).c_str());
}

void AdminPlane::ServeReady(std::uint32_t socketToken, unsigned) {
  if (!http::Listener::OwnsToken(socketToken)) return;
  port.ServeReady(socketToken);
  // Answered at once, from the server as it stands now.
  if (port.HasRequestsWaiting()) {
    port.AnswerWaiting([this](const http::Request& request) { return AnswerRequest(*this, request); });
  }
}

void AdminPlane::PassEnded(const server::PassCounts& counts) {
  if (Wanted()) history.Sample(platform::timeGetTime(), {counts.clients, counts.gathered, counts.sessions});
  port.ServePass();
}

void AdminPlane::SessionFormed(const session::GameSession& game) {
  if (Wanted()) RecordSessionFormed(*this, game);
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
  out.U64(events.FirstKept());
  out.U64(events.NextSequence() - events.FirstKept());
  for (std::uint64_t sequence = events.FirstKept(); sequence < events.NextSequence(); ++sequence) {
    out.Bytes(events.At(sequence));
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
  saved = out.Take();
}

bool AdminPlane::TakeOverFrom(std::string_view saved, platform::Poller& poller, std::string& failure) {
  handover::Reader in(saved);
  std::int64_t listener = -1;
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  bool read = in.Bytes(token, 4096) && in.Bytes(tokenPath, 4096) && in.I64(listener) && in.U64(first) &&
              in.U64(count) && count <= events::EventRing::kCapacity && first > 0;
  if (read) events.Resume(first);
  for (std::uint64_t i = 0; read && i < count; ++i) {
    std::string event;
    read = in.Bytes(event, events::EventRing::kMaxBytes);
    if (read) events.Append(std::move(event));
  }
  std::uint64_t last = 0;
  std::uint32_t dueAgeMs = 0;
  std::uint64_t samples = 0;
  read = read && in.U64(last) && in.U32(dueAgeMs) && in.U64(samples) && samples <= events::CounterHistory::kCapacity &&
         samples <= last + 1;
  std::vector<events::CounterSample> kept(read ? samples : 0);
  for (events::CounterSample& sample : kept) {
    read = read && in.I32(sample.clients) && in.I32(sample.lobby) && in.I32(sample.sessions);
  }
  if (!read) {
    failure = "the admin plane's part of the state cannot be read";
    return false;
  }
  if (last > 0) history.Resume(last, platform::timeGetTime() - dueAgeMs, kept);
  int number = control.Settings().METRICS_PORT;
  if (listener >= 0) {
    int bound = 0;
    auto socket = static_cast<platform::SocketHandle>(listener);
    if (platform::DescribeInherited(socket, bound) != platform::InheritedKind::Listener || bound != number) {
      failure = "descriptor " + std::to_string(listener) + " is not the admin port " + std::to_string(number);
      return false;
    }
    port.TakeOver(&poller, socket);
  } else {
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
  RecordEvent(*this, "hand_over", fields);
}

}  // namespace admin
