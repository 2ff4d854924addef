#pragma once
#include <string>

#include "Options.h"

// Where the admin API is and its token, found the way an operator expects:
// the options, then the server that --server points at, then the package's
// files, then a server beside this program.
namespace monitor {

struct ApiAccess {
  int port = 0;
  std::string token;
  std::string tokenPath;
};

// False with what is missing, and where it was looked for, in error.
// Without needToken only the port is looked for.
bool FindApi(const Options& options, bool needToken, ApiAccess& access, std::string& error);

}  // namespace monitor
