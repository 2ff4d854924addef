#include "server/AdminEvents.h"

#include "platform/Clock.h"
#include "platform/Tick.h"
#include "server/BanList.h"
#include "server/AdminJson.h"
#include "server/UtcTime.h"

namespace server {
namespace {

// Nobody can ask for events or the history without the admin port: a chat
// line or a refused connection then costs no JSON at all.
bool AdminPortWanted(const ServerState& state) { return state.settings.METRICS_PORT > 0; }

}  // namespace

void RecordEvent(ServerState& state, const char* type, const Json& fields) {
  if (!AdminPortWanted(state)) return;
  Json event;
  event["seq"] = state.admin.events.NextSequence();
  event["time"] = FormatUtcMillis(platform::WallClockSeconds());
  event["type"] = type;
  for (const auto& [key, value] : fields.items()) event[key] = value;
  state.admin.events.Append(JsonText(event));
}

Json SlotFields(const ServerState& state, const net::ClientConnection& slot) {
  Json fields;
  fields["slot"] = &slot - &state.Slot(0);
  fields["port"] = slot.port;
  fields["address"] = FormatAddress(slot.PeerAddress());
  return fields;
}

Json BanJson(const Ban& ban, std::int64_t now) {
  Json entry;
  entry["address"] = FormatRange(ban.range);
  entry["until"] = ban.until == 0 ? Json(nullptr) : Json(FormatUtc(ban.until));
  entry["minutes_left"] = ban.until == 0 ? Json(nullptr) : Json((ban.until - now + 59) / 60);
  entry["reason"] = ban.reason;
  return entry;
}

Json KickedJson(const ServerState& state, const KickedClient& kicked) {
  Json entry = SlotFields(state, state.Slot(kicked.slot));
  entry["address"] = FormatAddress(kicked.address);
  entry["state"] = kicked.playing ? "playing" : "lobby";
  entry["session"] = kicked.playing ? Json(kicked.session) : Json(nullptr);
  entry["player"] = kicked.playing ? Json(kicked.player) : Json(nullptr);
  return entry;
}

void RecordLobbyDrop(ServerState& state, const net::ClientConnection& slot, const char* cause) {
  if (!AdminPortWanted(state)) return;
  Json fields = SlotFields(state, slot);
  fields["cause"] = cause;
  RecordEvent(state, "lobby_client_dropped", fields);
}

void RecordRefusal(ServerState& state, const net::ClientConnection& slot, std::uint32_t address, const char* reason) {
  if (!AdminPortWanted(state)) return;
  Json fields = SlotFields(state, slot);
  fields["address"] = FormatAddress(address);  // the slot's own peer is somebody else, if anybody
  fields["reason"] = reason;
  RecordEvent(state, "client_refused", fields);
}

void RecordCounters(ServerState& state) {
  if (!AdminPortWanted(state)) return;
  state.admin.history.Sample(platform::timeGetTime(),
                             {state.connectedCount, state.gatheringCount, state.sessionCount});
}

void ServerState::SessionFormed(const session::GameSession& game) {
  if (!AdminPortWanted(*this)) return;
  Json players = Json::array();
  for (int p = 0; p < game.playerCount; ++p) {
    Json player = SlotFields(*this, Slot(game.slots[p].clientIndex));
    player["player"] = p;
    players.push_back(player);
  }
  Json fields;
  fields["session"] = game.number;
  fields["players"] = players;
  RecordEvent(*this, "session_formed", fields);
}

void ServerState::PlayerRemoved(const session::GameSession& game, int player, session::RemovalCause cause) {
  if (!AdminPortWanted(*this)) return;
  const session::PlayerSlot& seat = game.slots[player];
  Json fields = SlotFields(*this, Slot(seat.clientIndex));
  fields["session"] = game.number;
  fields["player"] = player;
  fields["name"] = seat.name[0] != '\0' ? Json(PlayerText(seat.name)) : Json(nullptr);
  fields["cause"] = session::kRemovalCauseNames[static_cast<int>(cause)];
  RecordEvent(*this, "player_removed", fields);
}

void ServerState::ChatCopied(const session::GameSession& game, int player, const char* text) {
  if (!AdminPortWanted(*this)) return;
  const session::PlayerSlot& seat = game.slots[player];
  Json fields;
  fields["session"] = game.number;
  fields["player"] = player;
  fields["slot"] = seat.clientIndex;
  fields["name"] = PlayerText(seat.name);
  fields["text"] = PlayerText(text);
  RecordEvent(*this, "chat", fields);
}

}  // namespace server
