#include "server/ServerState.h"

#include "session/SessionEnd.h"

namespace server {

ServerState::~ServerState() {
  session::DestroyAllSessions(*this);
  // The poller goes before the connections that it watches.
  for (int k = 0; k < SlotCount(); ++k) Slot(k).DetachPoller();
  monitorConnection.DetachPoller();
  resetConnection.DetachPoller();
}

void ServerState::SessionFormed(const session::GameSession& game) {
  if (observer != nullptr) observer->SessionFormed(game);
}

void ServerState::PlayerRemoved(const session::GameSession& game, int player, session::RemovalCause cause) {
  if (observer != nullptr) observer->PlayerRemoved(game, player, cause);
}

void ServerState::ChatCopied(const session::GameSession& game, int player, const char* text) {
  if (observer != nullptr) observer->ChatCopied(game, player, text);
}

void ServerState::LimitSendQueues(int bytes) {
  for (int k = 0; k < SlotCount(); ++k) Slot(k).SetSendQueueLimit(bytes);
  monitorConnection.SetSendQueueLimit(bytes);
}

ServerState& TheServer() {
  // Built on first use, before any thread but the main one exists, and ended
  // at process exit: sessions first, then the reset and monitor connections.
  static ServerState server(ProcessStopEvent());
  return server;
}

platform::Event& ProcessStopEvent() {
  static auto* event = new platform::Event();  // deliberately never freed
  return *event;
}

}  // namespace server
