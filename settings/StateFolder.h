#pragma once
#include <string>

#include "platform/OpenedFile.h"
#include "settings/OwnFile.h"

namespace settings {

// The package's installation: its program's folder, the token its service
// receives as a credential, and the service's state folder.
inline constexpr const char* kPackageFolder = "/usr/lib/pelvorin-server";
inline constexpr const char* kPackageConfig = "/etc/pelvorin-server/server.cfg";
inline constexpr const char* kPackageTokenFile = "/etc/pelvorin-server/admin-token";
inline constexpr const char* kPackageStateFolder = "/var/lib/pelvorin-server";

// Where the server keeps what it writes (the ban file, a token it made): the
// service manager's state folder ($STATE_DIRECTORY, the first when several),
// which outlives upgrades; else the service's folder for the package's
// server run by hand; else the executable's own folder.
std::string StateFolder();
// The same for a server whose program is in programFolder.
std::string StateFolderOf(const std::string& programFolder);

// The state folder opened and judged as the server's own (OpenOwn). Else
// why: a whole sentence that names the folder, and for a refusal the owner
// found and the owner expected.
OwnVerdict OpenStateFolder(platform::OpenedFile& folder, std::string& why);

// The token file of this installation when no setting and no credential
// names one: for the package's server run by hand, the package's, which its
// service receives as a credential (one installation, one token); else
// admin-token in the state folder.
std::string InstallationTokenFile();
// The same for a server whose program is in programFolder.
std::string InstallationTokenFileOf(const std::string& programFolder);
// Whether path is the package's token file.
bool IsPackageTokenFile(const std::string& path);

// The folder of the running executable, "." when it cannot be told.
std::string ExecutableFolder();

// folder + separator + name.
std::string InFolder(const std::string& folder, const char* name);

}  // namespace settings
