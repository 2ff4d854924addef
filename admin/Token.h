#pragma once
#include <string>

#include "server/Notices.h"
#include "settings/Settings.h"

namespace admin {

// Takes the admin API's token at start, before the ports open:
// ADMIN_TOKEN_FILE:, else the service manager's credential admin-token, else
// a new random one written to admin-token in the state folder. False, with
// the text for the operator in failure, when a token file that was named
// cannot be used; a token that cannot be written is only told: the game goes on.
bool TakeToken(const settings::ServerSettings& settings, server::Notices& notices, std::string& token,
               std::string& tokenPath, std::string& failure);

}  // namespace admin
