#pragma once
#include <string>

namespace settings {

// Where the server keeps what it writes (the ban file, a token it made): the
// service manager's state folder ($STATE_DIRECTORY, the first when several),
// which outlives upgrades; else the service's folder for the package's
// server run by hand; else the executable's own folder.
std::string StateFolder();

// The folder of the running executable, "." when it cannot be told.
std::string ExecutableFolder();

// folder + separator + name.
std::string InFolder(const std::string& folder, const char* name);

}  // namespace settings
