#pragma once
#include "server/ServerState.h"

// The events of the lobby for the admin API (GET /api/v1/events); the
// sessions' own come through ServerState's overrides.
namespace server {

// A lobby client dropped: cause "idle", "failed" or "kicked".
void RecordLobbyDrop(ServerState& state, const net::ClientConnection& slot, const char* cause);
// A client of `address` turned away on `slot` right after its accept:
// reason "address_limit" or "banned".
void RecordRefusal(ServerState& state, const net::ClientConnection& slot, std::uint32_t address, const char* reason);

// Once a pass: the status line's counters into the history the status page
// draws (GET /api/v1/history), one sample a second.
void RecordCounters(ServerState& state);

}  // namespace server
