#include "admin/EventLog.h"

#include "bans/UtcTime.h"
#include "net/Address.h"
#include "platform/Clock.h"

namespace admin {

using http::Json;

void RecordEvent(AdminPlane& plane, const char* type, const Json& fields) {
  Json event;
  event["seq"] = plane.events.NextSequence();
  event["time"] = bans::FormatUtcMillis(platform::WallClockSeconds());
  event["type"] = type;
  for (const auto& [key, value] : fields.items()) event[key] = value;
  plane.events.Append(http::JsonText(event));
}

Json SlotFields(const server::ServerControl& control, int slot) {
  server::SlotView view = control.Slot(slot);
  Json fields;
  fields["slot"] = slot;
  fields["port"] = view.port;
  fields["address"] = net::FormatAddress(view.address);
  return fields;
}

Json BanJson(const bans::Ban& ban, std::int64_t now) {
  Json entry;
  entry["address"] = net::FormatRange(ban.range);
  entry["until"] = ban.until == 0 ? Json(nullptr) : Json(bans::FormatUtc(ban.until));
  entry["minutes_left"] = ban.until == 0 ? Json(nullptr) : Json((ban.until - now + 59) / 60);
  entry["reason"] = ban.reason;
  return entry;
}

Json KickedJson(const server::ServerControl& control, const server::KickedClient& kicked) {
  Json entry = SlotFields(control, kicked.slot);
  entry["address"] = net::FormatAddress(kicked.address);
  entry["state"] = kicked.playing ? "playing" : "lobby";
  entry["session"] = kicked.playing ? Json(kicked.session) : Json(nullptr);
  entry["player"] = kicked.playing ? Json(kicked.player) : Json(nullptr);
  return entry;
}

void RecordSessionFormed(AdminPlane& plane, const session::GameSession& game) {
  Json players = Json::array();
  for (int p = 0; p < game.playerCount; ++p) {
    Json player = SlotFields(plane.control, game.slots[p].clientIndex);
    player["player"] = p;
    players.push_back(player);
  }
  Json fields;
  fields["session"] = game.number;
  fields["players"] = players;
  RecordEvent(plane, "session_formed", fields);
}

void RecordPlayerRemoved(AdminPlane& plane, const session::GameSession& game, int player,
                         session::RemovalCause cause) {
  const session::PlayerSlot& seat = game.slots[player];
  Json fields = SlotFields(plane.control, seat.clientIndex);
  fields["session"] = game.number;
  fields["player"] = player;
  fields["name"] = seat.name[0] != '\0' ? Json(http::PlayerText(seat.name)) : Json(nullptr);
  fields["cause"] = session::kRemovalCauseNames[static_cast<int>(cause)];
  RecordEvent(plane, "player_removed", fields);
}

void RecordChat(AdminPlane& plane, const session::GameSession& game, int player, const char* text) {
  const session::PlayerSlot& seat = game.slots[player];
  Json fields;
  fields["session"] = game.number;
  fields["player"] = player;
  fields["slot"] = seat.clientIndex;
  fields["name"] = http::PlayerText(seat.name);
  fields["text"] = http::PlayerText(text);
  RecordEvent(plane, "chat", fields);
}

void RecordLobbyDrop(AdminPlane& plane, int slot, const char* cause) {
  Json fields = SlotFields(plane.control, slot);
  fields["cause"] = cause;
  RecordEvent(plane, "lobby_client_dropped", fields);
}

void RecordRefusal(AdminPlane& plane, int slot, std::uint32_t address, server::Refusal refusal) {
  Json fields = SlotFields(plane.control, slot);
  fields["address"] = net::FormatAddress(address);  // the slot's own peer is somebody else, if anybody
  fields["reason"] = refusal == server::Refusal::Banned ? "banned" : "address_limit";
  RecordEvent(plane, "client_refused", fields);
}

}  // namespace admin
