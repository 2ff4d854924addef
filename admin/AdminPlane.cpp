#include "admin/AdminPlane.h"

#include <cinttypes>

#include "admin/EventLog.h"
#include "admin/Routes.h"
#include "admin/Token.h"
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
