#pragma once
#include <string>

#include "HttpClient.h"
#include "Options.h"

// Where the admin API is and its token, found the way an operator expects:
// the options, then the server that --server points at, then the package's
// files, then a server beside this program.
namespace monitor {

struct ApiAccess {
  int port = 0;
  std::string token;
  std::string tokenPath;
  // Whom the token may go to: root, the user of this program, the owner of
  // the token file and the owner of the server's state folder. Each of them
  // can read the token already; a listener of anybody else is not the server.
  TokenGuard guard;
};

// False with what is missing, and where it was looked for, in error.
// Without needToken only the port is looked for.
bool FindApi(const Options& options, bool needToken, ApiAccess& access, std::string& error);

}  // namespace monitor
