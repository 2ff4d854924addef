#pragma once
#include <string>

#include "server/ServerState.h"

namespace server {

// Before the ports open, after the settings: reads the ban file (BAN_FILE:,
// else bans.txt in the state folder) and, when the admin port is wanted,
// takes its token (ADMIN_TOKEN_FILE:, else the service manager's credential
// admin-token, else a new random one written to admin-token in the state
// folder). The state folder is the service manager's ($STATE_DIRECTORY),
// else the service's for the package's server, else the executable's.
// False, with the text for the operator in failure, when the start must
// stop: a ban file or a named token file that cannot be read. A token that
// cannot be written is only told: the game goes on.
bool PrepareAdmin(ServerState& state, std::string& failure);

// Where the ban file is by the settings and the environment.
std::string BanFilePath(const ServerSettings& settings);

}  // namespace server
