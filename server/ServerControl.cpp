#include "server/ServerControl.h"

#include "server/Moderation.h"
#include "server/PortWatch.h"
#include "server/ServerState.h"

namespace server {

void ServerControl::Attach(ServerObserver* observer) const { state_->observer = observer; }

Notices& ServerControl::notices() const { return state_->notices; }

const settings::ServerSettings& ServerControl::Settings() const { return state_->settings; }

int ServerControl::SlotCount() const { return state_->SlotCount(); }

SlotView ServerControl::Slot(int slot) const {
  const net::ClientConnection& client = state_->Slot(slot);
  const session::Seat& seat = state_->seats[static_cast<std::size_t>(slot)];
  SlotView view;
  view.slot = slot;
  view.port = client.port;
  view.connected = client.IsConnected() != 0;
  view.address = client.PeerAddress();
  view.session = seat.session;
  view.player = seat.player;
  view.traffic = &client.Traffic();
  return view;
}

void ServerControl::ForEachClient(const std::function<void(const SlotView&)>& visit) const {
  for (int k = 0; k < state_->SlotCount(); ++k) {
    if (state_->Slot(k).IsConnected()) visit(Slot(k));
  }
}

const session::GameSession* ServerControl::FirstSession() const { return state_->sessionList.Head(); }

ServerCounters ServerControl::Counters() const {
  const ServerState& state = *state_;
  ServerCounters counters;
  counters.lastPass = PassCounts{state.connectedCount, state.gatheringCount, state.sessionCount};
  counters.slots = static_cast<std::uint64_t>(state.SlotCount());
  counters.slotsListening = static_cast<std::uint64_t>(ListeningSlotCount(state));
  for (int k = 0; k < state.SlotCount(); ++k) {
    if (!state.Slot(k).IsConnected()) continue;
    ++counters.clientsConnected;
    counters.lobbyClients += state.seats[static_cast<std::size_t>(k)].session == nullptr ? 1 : 0;
  }
  for (const session::GameSession* game = state.sessionList.Head(); game != nullptr; game = game->next) {
    ++counters.sessionsRunning;
  }
  counters.playersPerSession = state.settings.CLIENTS_PER_GROUP;
  counters.sessions = state.counters;
  counters.lobbyClientsDropped = state.lobbyClientsDropped;
  counters.refusedAddressLimit = state.refusedConnections;
  counters.refusedBanned = state.refusedBanned;
  counters.consoleDroppedBlocks = state.consoleWriter.DroppedBlocks();
  counters.consoleDroppedLines = state.consoleWriter.DroppedLines();
  counters.passDurations = state.passDurations;
  counters.startTimeSeconds = state.startTimeSeconds;
  return counters;
}

const bans::BanList& ServerControl::Bans() const { return state_->bans; }

KickedClient ServerControl::Kick(int slot, std::string_view reason, const char* by) const {
  return KickClient(*state_, slot, reason, by);
}

bool ServerControl::Ban(bans::Ban ban, const char* by, std::vector<KickedClient>& kicked, std::string& error) const {
  return BanRange(*state_, std::move(ban), by, kicked, error);
}

UnbanResult ServerControl::Unban(const net::AddressRange& range, const char* by, std::string& error) const {
  return UnbanRange(*state_, range, by, error);
}

}  // namespace server
