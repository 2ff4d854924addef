#pragma once
#include <cstdint>

#include "server/BanList.h"
#include "server/Json.h"
#include "server/Moderation.h"
#include "server/ServerState.h"

// JSON pieces that the admin API's files share.
namespace server {

// Keeps one event for the admin API: `fields` after its "seq", "time" and "type".
void RecordEvent(ServerState& state, const char* type, const Json& fields);
// "slot", "port" and "address" of a client slot's connection.
Json SlotFields(const ServerState& state, const net::ClientConnection& slot);
// One ban as GET /api/v1/bans lists it.
Json BanJson(const Ban& ban, std::int64_t now);
// A client as a kick found it.
Json KickedJson(const ServerState& state, const KickedClient& kicked);

}  // namespace server
