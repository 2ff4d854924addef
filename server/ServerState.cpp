#include "server/ServerState.h"

#include <atomic>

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
  if (!log.IsOn()) return;
  const char* name = game.slots[player].name;
  log.Write(NoticeLevel::Info, LogEvent::Chat, std::string(name) + ": " + text,
            {{"session", static_cast<std::int64_t>(game.number)}, {"player", player},
             {"name", name}, {"text", text}});
}

void ServerState::LoadoutPriced(const session::GameSession& game, int player, std::int64_t cost) {
  // In the log only as OUTPUT_MESSAGES asks; the console prints them all.
  if (!log.IsOn() || !copyChat) return;
  log.Write(NoticeLevel::Info, LogEvent::Price, "COST: " + std::to_string(cost),
            {{"session", static_cast<std::int64_t>(game.number)}, {"player", player},
             {"name", game.slots[player].name}, {"cost", cost}});
}

void ServerState::LimitSendQueues(int bytes) {
  for (int k = 0; k < SlotCount(); ++k) Slot(k).SetSendQueueLimit(bytes);
  monitorConnection.SetSendQueueLimit(bytes);
}

ServerState& TheServer() {
  // Built on first use, before any thread but the main one exists, and ended
  // at process exit: sessions first, then the reset and monitor connections.
  static ServerState server(ProcessStopEvent(), ProcessRequests());
  return server;
}

namespace {
std::atomic<bool> signalledHandOver{false};
}  // namespace

void AskForHandOverBySignal() { signalledHandOver = true; }
bool TakeSignalledHandOver() { return signalledHandOver.exchange(false); }

platform::Event& ProcessStopEvent() {
  static auto* event = new platform::Event();  // deliberately never freed
  return *event;
}

}  // namespace server
