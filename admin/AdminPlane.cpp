#include "admin/AdminPlane.h"

#include "admin/EventLog.h"
#include "admin/Routes.h"
#include "admin/Token.h"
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

}  // namespace admin
