#pragma once
#include <string>

#include "server/Notices.h"
#include "settings/Settings.h"

namespace admin {

// Takes the admin API's token at start, before the ports open:
// ADMIN_TOKEN_FILE:, else the service manager's credential admin-token, else
// the installation's token file (the package's, or admin-token in the state
// folder). A token file that is there is read, and never written over; it
// is judged as the server's own (settings::OpenOwn), and so is the state
// folder that holds it. Without one,
// a new random token is made into `made`, for WriteMadeToken to write once
// the server runs: a second copy started by mistake stops before that and
// leaves the running server's token alone. False, with the text for the
// operator in failure, when a token file that is there cannot be used.
bool TakeToken(const settings::ServerSettings& settings, std::string& token, std::string& tokenPath,
               std::string& made, std::string& failure);

// Writes the token TakeToken made to tokenPath and takes it into `token`;
// when another copy of the server has written one there meanwhile, that one
// is read instead. A token that cannot be written is only told: the game
// goes on, and the paths behind the token answer nobody. `made` is emptied.
void WriteMadeToken(server::Notices& notices, const std::string& tokenPath, std::string& made, std::string& token);

// A reload: the token taken again as at start for `settings` (a file read
// again, or newly named), but one the server made at start stays. False,
// with why in failure, and the token left as it was, when a named file
// cannot be used.
bool RetakeToken(const settings::ServerSettings& settings, server::Notices& notices, std::string& token,
                 std::string& tokenPath, std::string& failure);

}  // namespace admin
