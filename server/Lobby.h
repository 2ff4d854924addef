#pragma once
#include "server/ServerState.h"

namespace server {

// The countdown goes out from this long after the gathering began...
inline constexpr std::uint32_t kCountdownStartMs = 100;
// ...until this long after it.
inline constexpr std::uint32_t kCountdownEndMs = 120000;

// Accepts new clients, reads one lobby message per client, keeps clients
// alive on "W" and drops the silent and the failed ones.
void PollClientSlots(ServerState& state);
// Sends every lobby client "TTG" and the seconds left, while two or more wait.
void SendCountdown(ServerState& state);
// True when the lobby is full or the gathering time has run out with two waiting.
bool ShouldFormSession(const ServerState& state);
// The lobby clients, up to a session's most, become a session and leave the lobby.
void FormSessionFromLobby(ServerState& state);
// Reads what a lobby client has sent, as it arrives: a keep-alive refreshes
// it, anything else is dropped. A close or a failure is left to the slot poll,
// which drops the client and counts it in its pass.
void ReadLobbyArrivals(net::ClientConnection& slot);
// Disconnects a lobby client: cause "idle", "failed", "kicked" or "drain".
void DropLobbyClient(ServerState& state, net::ClientConnection& slot, const char* cause);

}  // namespace server
