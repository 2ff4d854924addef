#pragma once
#include <cstdint>
#include <string>

#include "events/CounterHistory.h"
#include "events/EventRing.h"
#include "http/Listener.h"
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
  void SessionFormed(const session::GameSession& game) override;
  void PlayerRemoved(const session::GameSession& game, int player, session::RemovalCause cause) override;
  void ChatCopied(const session::GameSession& game, int player, const char* text) override;
  void LobbyClientDropped(int slot, const char* cause) override;
  void ClientRefused(int slot, std::uint32_t address, server::Refusal refusal) override;

  // The loop, as far as the plane may touch it.
  server::ServerControl control;
  // What "Authorization: Bearer" must carry; empty: no path that needs it answers.
  std::string token;
  std::string tokenPath;  // where the token was read or written
  // Kept only while the admin port is wanted.
  events::EventRing events;
  // The counters of the last ten minutes, for the status page; kept on the same terms.
  events::CounterHistory history;
  // The admin port, on 127.0.0.1.
  http::Listener port;
};

}  // namespace admin
