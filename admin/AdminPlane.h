#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "events/CounterHistory.h"
#include "events/EventRing.h"
#include "http/Listener.h"
#include "server/RefusalLog.h"
#include "server/ServerControl.h"
#include "server/ServerObserver.h"

namespace admin {

// The operator's plane beside the loop: the admin port (METRICS_PORT: or
// ADMIN_PORT:) with the metrics, the admin API and the status page, the
// API's token, the events and the counters' history. The loop tells it what
// happens (ServerObserver); it acts on the loop through `control` alone.
//
// Build it after the server it watches, so that it goes first: its port is
// closed while the server's poller still exists.
struct AdminPlane final : server::ServerObserver {
  // An admin port that cannot be opened is tried again this often.
  static constexpr std::uint32_t kPortRetryMs = 1000;

  explicit AdminPlane(server::ServerControl control);
  ~AdminPlane();
  AdminPlane(const AdminPlane&) = delete;
  AdminPlane& operator=(const AdminPlane&) = delete;

  // Whether server.cfg asks for the admin port: without it nobody can ask
  // for events or the history, so a chat line or a refusal costs nothing.
  bool Wanted() const { return control.Settings().METRICS_PORT > 0; }

  // ServerObserver
  bool Prepare(std::string& failure) override;
  void Open(platform::Poller& poller) override;
  void ServeReady(std::uint32_t token, unsigned events) override;
  void PassEnded(const server::PassCounts& counts) override;
  bool Reload(const settings::ServerSettings& next, server::ReloadReport& report) override;
  void SessionFormed(const session::GameSession& game) override;
  void PlayerRemoved(const session::GameSession& game, int player, session::RemovalCause cause) override;
  void ChatCopied(const session::GameSession& game, int player, const char* text) override;
  void LobbyClientDropped(int slot, const char* cause) override;
  void ClientRefused(int slot, std::uint32_t address, server::Refusal refusal) override;
  void SaveForHandOver(std::string& saved, std::vector<platform::SocketHandle>& sockets) override;
  bool TakeOverFrom(std::string_view saved, platform::Poller& poller, std::string& failure) override;
  void HandOverNews(const char* outcome, const std::string& text) override;

  // The address a session's player had when the session formed, also once
  // it has left and somebody else holds its slot.
  std::uint32_t PlayerAddress(const session::GameSession& game, int player) const;
  // A request without the right token: said the first time for its address
  // in a while, then counted once a minute, as refusals are.
  void NoteUnauthorized(std::uint32_t address);

  // The loop, as far as the plane may touch it.
  server::ServerControl control;
  // What "Authorization: Bearer" must carry; empty: no path that needs it answers.
  std::string token;
  std::string tokenPath;  // where the token was read or is written
  // A token made at start, written once the server runs.
  std::string madeToken;
  // Kept only while the admin port is wanted.
  events::EventLog events;
  // The counters of the last ten minutes, for the status page; kept on the same terms.
  events::CounterHistory history;
  // Requests refused for want of the token (401), and their lines folded by address.
  std::uint64_t unauthorized = 0;
  server::RefusalLog unauthorizedLog;
  // The admin port, on 127.0.0.1.
  http::Listener port;

 private:
  void RetryPort();

  platform::Poller* poller_ = nullptr;
  bool portSaidDead_ = false;
  platform::Tick portTriedTick_ = 0;
  // By session number: its players' addresses at formation, while it runs.
  std::unordered_map<std::uint64_t, std::array<std::uint32_t, session::kMaxPlayers>> playerAddresses_;
};

}  // namespace admin
