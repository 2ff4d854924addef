#pragma once
#include <cstdint>

#include "admin/AdminPlane.h"
#include "bans/BanList.h"
#include "http/Json.h"

// The events of GET /api/v1/events: what the loop told the plane, and what
// the operator did, each kept as one JSON object when it happened.
namespace admin {

// Keeps one event: `fields` after its "seq", "time" and "type".
void RecordEvent(AdminPlane& plane, const char* type, const http::Json& fields);

void RecordSessionFormed(AdminPlane& plane, const session::GameSession& game);
void RecordPlayerRemoved(AdminPlane& plane, const session::GameSession& game, int player,
                         session::RemovalCause cause);
void RecordChat(AdminPlane& plane, const session::GameSession& game, int player, const char* text);
// A lobby client dropped: cause "idle", "failed" or "kicked".
void RecordLobbyDrop(AdminPlane& plane, int slot, const char* cause);
// A client of `address` turned away on `slot` right after its accept.
void RecordRefusal(AdminPlane& plane, int slot, std::uint32_t address, server::Refusal refusal);

// "slot", "port" and "address" of a client slot.
http::Json SlotFields(const server::ServerControl& control, int slot);
// One ban as GET /api/v1/bans lists it.
http::Json BanJson(const bans::Ban& ban, std::int64_t now);
// A client as a kick found it.
http::Json KickedJson(const server::ServerControl& control, const server::KickedClient& kicked);

}  // namespace admin
