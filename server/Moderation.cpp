#include "server/Moderation.h"

#include "platform/Clock.h"
#include "server/AdminEvents.h"
#include "server/BanFile.h"
#include "server/AdminJson.h"
#include "server/Lobby.h"
#include "server/Notices.h"
#include "server/UtcTime.h"
#include "session/ConsoleText.h"
#include "session/Relay.h"
#include "session/SessionEnd.h"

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

int ActivePlayers(const session::GameSession& game) {
  int active = 0;
  for (int p = 0; p < game.playerCount; ++p) active += game.slots[p].active ? 1 : 0;
  return active;
}

std::string Lasting(const Ban& ban) {
  return ban.until == 0 ? "for good" : "until " + FormatUtc(ban.until);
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

std::int64_t BanClock() { return static_cast<std::int64_t>(platform::WallClockSeconds()); }

KickedClient KickClient(ServerState& state, int slot, std::string_view reason, const char* by) {
  int port = state.Slot(slot).port;
  KickedClient kicked = Remove(state, slot);
  Notify(state, NoticeLevel::Warning, "%s: kicked the client on port %d (%s, %s): %s", by, port,
         FormatAddress(kicked.address).c_str(), Where(kicked).c_str(), Shown(reason).c_str());
  Json fields = KickedJson(state, kicked);
  fields["reason"] = std::string(reason);
  fields["by"] = by;
  RecordEvent(state, "kick", fields);
  return kicked;
}

bool BanRange(ServerState& state, Ban ban, const char* by, std::vector<KickedClient>& kicked, std::string& error) {
  std::int64_t now = BanClock();
  BanList changed = state.admin.bans;
  changed.DropExpired(now);
  changed.Put(ban);
  if (!state.admin.banFilePath.empty() && !SaveBanFile(state.admin.banFilePath, changed, now, error)) return false;
  state.admin.bans = std::move(changed);
  for (int k = 0; k < state.SlotCount(); ++k) {
    const net::ClientConnection& client = state.Slot(k);
    if (client.IsConnected() && ban.range.Contains(client.PeerAddress())) kicked.push_back(Remove(state, k));
  }
  Notify(state, NoticeLevel::Warning, "%s: banned %s %s: %s; %d client(s) disconnected.", by,
         FormatRange(ban.range).c_str(), Lasting(ban).c_str(), Shown(ban.reason).c_str(),
         static_cast<int>(kicked.size()));
  Json fields;
  fields["address"] = FormatRange(ban.range);
  fields["until"] = ban.until == 0 ? Json(nullptr) : Json(FormatUtc(ban.until));
  fields["reason"] = ban.reason;
  fields["by"] = by;
  Json slots = Json::array();
  for (const KickedClient& client : kicked) slots.push_back(KickedJson(state, client));
  fields["disconnected"] = slots;
  RecordEvent(state, "ban", fields);
  return true;
}

UnbanResult UnbanRange(ServerState& state, const AddressRange& range, const char* by, std::string& error) {
  std::int64_t now = BanClock();
  BanList changed = state.admin.bans;
  changed.DropExpired(now);
  if (!changed.Remove(range)) return UnbanResult::NotBanned;
  if (!state.admin.banFilePath.empty() && !SaveBanFile(state.admin.banFilePath, changed, now, error)) {
    return UnbanResult::NotSaved;
  }
  state.admin.bans = std::move(changed);
  Notify(state, NoticeLevel::Info, "%s: lifted the ban of %s.", by, FormatRange(range).c_str());
  Json fields;
  fields["address"] = FormatRange(range);
  fields["by"] = by;
  RecordEvent(state, "unban", fields);
  return UnbanResult::Lifted;
}

const Ban* BanHolding(const ServerState& state, std::uint32_t address) {
  if (state.admin.bans.Bans().empty()) return nullptr;
  return state.admin.bans.IsBanned(address, BanClock());
}

void ReportBannedNewcomer(ServerState& state, int port, std::uint32_t address) {
  const Ban* ban = BanHolding(state, address);
  if (ban == nullptr) return;
  Notify(state, NoticeLevel::Warning, "Refused a client on port %d: %s is banned %s (%s).", port,
         FormatAddress(address).c_str(), Lasting(*ban).c_str(), FormatRange(ban->range).c_str());
}

}  // namespace server
