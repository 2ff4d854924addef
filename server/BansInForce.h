#pragma once
#include <cstdint>
#include <string>

#include "bans/BanList.h"
#include "server/ServerState.h"

// The bans the server keeps for the operator: read from their file at start,
// and asked at every accept. Changing them is ServerControl's Ban and Unban.
namespace server {

// At start, before the ports open: the ban file (BAN_FILE:, else bans.txt in
// the state folder). False, with the text for the operator in failure, when
// it cannot be read: bans that cannot be read must never look as if they held.
bool LoadBans(ServerState& state, std::string& failure);

// Where the ban file is by the settings and the environment.
std::string BanFilePath(const settings::ServerSettings& settings);

// The ban in force for this address now, or null.
const bans::Ban* BanHolding(const ServerState& state, std::uint32_t address);

}  // namespace server
