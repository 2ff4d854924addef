#include "server/ServerControl.h"

#include "bans/BanFile.h"
#include "server/Drain.h"
#include "platform/HandOver.h"
#include "server/Lobby.h"
#include "server/PortWatch.h"
#include "server/ServerState.h"
#include "server/SessionWalk.h"
#include "session/ConsoleText.h"
#include "session/Relay.h"

namespace server {
namespace {

// A reason as a console or journal line may show it.
std::string Shown(std::string_view reason) {
  if (reason.empty()) return "no reason given";
  std::string text(reason);
  std::string shown(4 * text.size() + 1, '\0');
  shown.resize(session::EscapeControlBytes(text.c_str(), shown.data(), shown.size()));
  return shown;
}

KickedClient Remove(ServerState& state, int slot) {
  net::ClientConnection& client = state.Slot(slot);
  session::Seat seat = state.seats[static_cast<std::size_t>(slot)];
  KickedClient kicked{slot, client.PeerAddress(), seat.session != nullptr, 0, seat.player, state.ClientId(slot)};
  if (seat.session == nullptr) {
    DropLobbyClient(state, client, "kicked");
    return kicked;
  }
  session::GameSession& game = *seat.session;
  kicked.session = game.number;
  session::DropPlayer(state, game, seat.player, session::RemovalCause::Kicked);
  // As a failure found between passes ends it.
  if (game.activeCount < 2) EndSessionBetweenPasses(state, game);
  return kicked;
}

std::string Where(const KickedClient& kicked) {
  if (!kicked.playing) return "in the lobby";
  return "player " + std::to_string(kicked.player) + " of session " + std::to_string(kicked.session);
}

}  // namespace

void ServerControl::Attach(ServerObserver* observer) const { state_->observer = observer; }

Notices& ServerControl::notices() const { return state_->notices; }

const settings::ServerSettings& ServerControl::Settings() const { return state_->settings; }

const std::string& ServerControl::Version() const { return state_->version; }

bool ServerControl::AskForHandOver(const char* by, std::string& why) const {
  if (!platform::HandOverAvailable(why)) return false;
  if (state_->drain.active) {
    why = "the server is draining and stops once its sessions have ended";
    return false;
  }
  if (state_->handOverAskedBy.empty()) state_->handOverAskedBy = by;
  state_->notices.Notify(NoticeLevel::Info, LogEvent::HandOverAsked, "%s asked for a hand-over to the program now installed.", by);
  return true;
}

int ServerControl::SlotCount() const { return state_->SlotCount(); }

SlotView ServerControl::Slot(int slot) const {
  const net::ClientConnection& client = state_->Slot(slot);
  const session::Seat& seat = state_->seats[static_cast<std::size_t>(slot)];
  SlotView view;
  view.id = state_->ClientId(slot);
  view.slot = slot;
  view.port = client.port;
  view.connected = client.IsConnected() != 0;
  view.address = client.PeerAddress();
  view.session = seat.session;
  view.player = seat.player;
  view.traffic = &client.Traffic();
  return view;
}

int ServerControl::SlotOfClient(std::uint64_t id) const {
  for (int k = 0; k < state_->SlotCount(); ++k) {
    if (state_->Slot(k).IsConnected() && state_->ClientId(k) == id) return k;
  }
  return -1;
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
  counters.clientsConnected = static_cast<std::uint64_t>(state.ClientsConnected());
  counters.lobbyClients = static_cast<std::uint64_t>(state.gatheringCount);
  counters.sessionsRunning = static_cast<std::uint64_t>(state.sessionList.Size());
  counters.playersPerSession = state.settings.CLIENTS_PER_GROUP;
  counters.sessions = state.counters;
  counters.lobbyClientsDropped = state.lobbyClientsDropped;
  counters.refusedAddressLimit = state.refusedAddressLimit;
  counters.refusedBanned = state.refusedBanned;
  counters.consoleDroppedBlocks = state.consoleWriter.DroppedBlocks();
  counters.consoleDroppedLines = state.consoleWriter.DroppedLines();
  counters.passDurations = state.passDurations;
  counters.startTimeSeconds = state.startTimeSeconds;
  counters.drain = Draining(state);
  counters.version = state.version;
  return counters;
}

const bans::BanList& ServerControl::Bans() const { return state_->bans; }

KickedClient ServerControl::Kick(int slot, std::string_view reason, const char* by) const {
  ServerState& state = *state_;
  int port = state.Slot(slot).port;
  KickedClient kicked = Remove(state, slot);
  state.notices.Notify(NoticeLevel::Warning, LogEvent::Kick, "%s: kicked the client on port %d (%s, %s): %s", by, port,
                       net::FormatAddress(kicked.address).c_str(), Where(kicked).c_str(), Shown(reason).c_str());
  return kicked;
}

bool ServerControl::Ban(bans::Ban ban, const char* by, std::vector<KickedClient>& kicked, std::string& error) const {
  ServerState& state = *state_;
  std::int64_t now = bans::Now();
  bans::BanList changed = state.bans;
  changed.DropExpired(now);
  changed.Put(ban);
  if (!state.banFilePath.empty() && !bans::SaveBanFile(state.banFilePath, changed, now, error)) return false;
  state.bans = std::move(changed);
  for (int k = 0; k < state.SlotCount(); ++k) {
    const net::ClientConnection& client = state.Slot(k);
    if (client.IsConnected() && ban.range.Contains(client.PeerAddress())) kicked.push_back(Remove(state, k));
  }
  state.notices.Notify(NoticeLevel::Warning, LogEvent::Ban, "%s: banned %s %s: %s; %d client(s) disconnected.", by,
                       net::FormatRange(ban.range).c_str(), bans::Lasting(ban).c_str(), Shown(ban.reason).c_str(),
                       static_cast<int>(kicked.size()));
  return true;
}

UnbanResult ServerControl::Unban(const net::AddressRange& range, const char* by, std::string& error) const {
  ServerState& state = *state_;
  std::int64_t now = bans::Now();
  bans::BanList changed = state.bans;
  changed.DropExpired(now);
  if (!changed.Remove(range)) return UnbanResult::NotBanned;
  if (!state.banFilePath.empty() && !bans::SaveBanFile(state.banFilePath, changed, now, error)) {
    return UnbanResult::NotSaved;
  }
  state.bans = std::move(changed);
  state.notices.Notify(NoticeLevel::Info, LogEvent::Unban, "%s: lifted the ban of %s.", by, net::FormatRange(range).c_str());
  return UnbanResult::Lifted;
}

ReloadReport ServerControl::Reload(const char* by) const { return server::Reload(*state_, by); }

void ServerControl::Drain(std::int64_t graceSeconds, const char* by) const { StartDrain(*state_, graceSeconds, by); }

}  // namespace server
