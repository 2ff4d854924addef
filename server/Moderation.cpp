#include "server/Moderation.h"

#include "bans/BanFile.h"
#include "server/Lobby.h"
#include "session/ConsoleText.h"
#include "session/Relay.h"
#include "session/SessionEnd.h"
#include "settings/StateFolder.h"

namespace server {
namespace {

constexpr const char* kBanFileName = "bans.txt";

// A reason as a console or journal line may show it.
std::string Shown(std::string_view reason) {
  if (reason.empty()) return "no reason given";
  std::string text(reason);
  std::string shown(4 * text.size() + 1, '\0');
  shown.resize(session::EscapeControlBytes(text.c_str(), shown.data(), shown.size()));
  return shown;
}

int ActivePlayers(const session::GameSession& game) {
  int active = 0;
  for (int p = 0; p < game.playerCount; ++p) active += game.slots[p].active ? 1 : 0;
  return active;
}

KickedClient Remove(ServerState& state, int slot) {
  net::ClientConnection& client = state.Slot(slot);
  session::Seat seat = state.seats[static_cast<std::size_t>(slot)];
  KickedClient kicked{slot, client.PeerAddress(), seat.session != nullptr, 0, seat.player};
  if (seat.session == nullptr) {
    DropLobbyClient(state, client, "kicked");
    return kicked;
  }
  session::GameSession& game = *seat.session;
  kicked.session = game.number;
  session::DropPlayer(state, game, seat.player, session::RemovalCause::Kicked);
  // As a failure found between passes ends it: the next pass counts it served.
  if (ActivePlayers(game) < 2) {
    session::EndSession(state, game);
    ++state.sessionsEndedBetweenPasses;
  }
  return kicked;
}

std::string Where(const KickedClient& kicked) {
  if (!kicked.playing) return "in the lobby";
  return "player " + std::to_string(kicked.player) + " of session " + std::to_string(kicked.session);
}

}  // namespace

std::string BanFilePath(const settings::ServerSettings& settings) {
  return settings.BAN_FILE.empty() ? settings::InFolder(settings::StateFolder(), kBanFileName) : settings.BAN_FILE;
}

bool LoadBans(ServerState& state, std::string& failure) {
  state.banFilePath = BanFilePath(state.settings);
  std::string error;
  if (bans::LoadBanFile(state.banFilePath, bans::Now(), state.bans, error) == bans::BanFileRead::Failed) {
    failure = "The ban file cannot be read: " + error +
              " - the server does not start without its bans: mend the file, or move it away.";
    return false;
  }
  return true;
}

KickedClient KickClient(ServerState& state, int slot, std::string_view reason, const char* by) {
  int port = state.Slot(slot).port;
  KickedClient kicked = Remove(state, slot);
  state.notices.Notify(NoticeLevel::Warning, "%s: kicked the client on port %d (%s, %s): %s", by, port,
                       net::FormatAddress(kicked.address).c_str(), Where(kicked).c_str(), Shown(reason).c_str());
  return kicked;
}

bool BanRange(ServerState& state, bans::Ban ban, const char* by, std::vector<KickedClient>& kicked,
              std::string& error) {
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
  state.notices.Notify(NoticeLevel::Warning, "%s: banned %s %s: %s; %d client(s) disconnected.", by,
                       net::FormatRange(ban.range).c_str(), bans::Lasting(ban).c_str(), Shown(ban.reason).c_str(),
                       static_cast<int>(kicked.size()));
  return true;
}

UnbanResult UnbanRange(ServerState& state, const net::AddressRange& range, const char* by, std::string& error) {
  std::int64_t now = bans::Now();
  bans::BanList changed = state.bans;
  changed.DropExpired(now);
  if (!changed.Remove(range)) return UnbanResult::NotBanned;
  if (!state.banFilePath.empty() && !bans::SaveBanFile(state.banFilePath, changed, now, error)) {
    return UnbanResult::NotSaved;
  }
  state.bans = std::move(changed);
  state.notices.Notify(NoticeLevel::Info, "%s: lifted the ban of %s.", by, net::FormatRange(range).c_str());
  return UnbanResult::Lifted;
}

const bans::Ban* BanHolding(const ServerState& state, std::uint32_t address) {
  if (state.bans.Bans().empty()) return nullptr;
  return state.bans.IsBanned(address, bans::Now());
}

}  // namespace server
