#include "Discovery.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "System.h"
#include "settings/Settings.h"
#include "settings/TokenFile.h"

namespace monitor {
namespace {

constexpr const char* kPackageConfig = "/etc/pelvorin-server/server.cfg";
constexpr const char* kPackageFolder = "/usr/lib/pelvorin-server";
// The token the package makes at install and hands to the service.
constexpr const char* kPackageToken = "/etc/pelvorin-server/admin-token";
// The service's state folder (StateDirectory=), where it writes a token it made.
constexpr const char* kStateToken = "/var/lib/pelvorin-server/admin-token";

// One server's setup: its server.cfg, the folder relative paths in it start
// from (the server's own), and where its token may be.
struct Setup {
  std::string config;
  std::string folder;
  std::vector<std::string> tokens;
};

enum class ConfigRead { Read, Missing, Invalid };

// server.cfg read by the server's own reader, so that the two never disagree
// on it (a port of "9100x" stops the server: here it is no port either).
ConfigRead ReadConfig(const std::string& path, settings::ServerSettings& values, std::string& error) {
  settings::SettingsNotes notes;
  switch (settings::LoadSettings(values, path.c_str(), nullptr, nullptr, &notes)) {
    case settings::SettingsResult::Loaded:
      return ConfigRead::Read;
    case settings::SettingsResult::Missing:
      return ConfigRead::Missing;
    case settings::SettingsResult::InvalidField:
      break;
  }
  error = notes.failure;
  return ConfigRead::Invalid;
}

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The setups to try, in order, for the options given.
std::vector<Setup> Candidates(const Options& options) {
  std::vector<Setup> setups;
  if (!options.serverPath.empty()) {
    std::string folder = IsFolder(options.serverPath) ? options.serverPath : FolderOf(options.serverPath);
    setups.push_back({folder + "/server.cfg", folder, {folder + "/admin-token", kStateToken}});
    return setups;
  }
  std::vector<std::string> packageTokens = {kPackageToken, kStateToken};
  // A token handed to the server as a credential: the image's mounted secret.
  if (const char* credentials = std::getenv("CREDENTIALS_DIRECTORY"); credentials != nullptr && credentials[0]) {
    packageTokens.insert(packageTokens.begin(), std::string(credentials) + "/admin-token");
  }
  setups.push_back({kPackageConfig, kPackageFolder, packageTokens});
  std::string self = OwnFolder();
  if (!self.empty() && FileExists(self + "/pelvorin-server")) {
    setups.push_back({self + "/server.cfg", self, {self + "/admin-token", kStateToken}});
  }
  return setups;
}

bool ReadToken(const std::string& path, std::string& token, std::string& error) {
  int systemError = 0;
  std::string why;
  switch (settings::ReadTokenFile(path, token, why, &systemError)) {
    case settings::TokenRead::Read:
      return true;
    case settings::TokenRead::Unreadable:
      error = "cannot read the token file " + why +
              (systemError == EACCES ? " (it is readable by the server's user and root only: sudo, or --token-file)" : "");
      return false;
    case settings::TokenRead::Invalid:
      break;
  }
  error = "the token file " + why;
  return false;
}

}  // namespace

bool FindApi(const Options& options, bool needToken, ApiAccess& access, std::string& error) {
  int port = options.command == Command::Watch ? options.apiPort : options.port;
  std::string tokenPath = options.tokenFile;
  std::string looked;
  if (port == 0 || (needToken && tokenPath.empty())) {
    bool found = false;
    for (const Setup& setup : Candidates(options)) {
      settings::ServerSettings values;
      std::string invalid;
      ConfigRead read = ReadConfig(setup.config, values, invalid);
      if (read == ConfigRead::Missing) {
        looked += "\n  " + setup.config + " (none)";
        continue;
      }
      if (read == ConfigRead::Invalid) {
        error = "the server would not start with " + setup.config + " as it stands: " + invalid;
        return false;
      }
      found = true;
      if (port == 0 && values.METRICS_PORT <= 0) {
        error = "the admin API is off: " + setup.config +
                " has no ADMIN_PORT: (or METRICS_PORT:). Add ADMIN_PORT: 7998 before its END and restart the "
                "server, or give --port.";
        return false;
      }
      if (port == 0) port = values.METRICS_PORT;
      if (needToken && tokenPath.empty()) {
        std::vector<std::string> tokens = setup.tokens;
        const std::string& named = values.ADMIN_TOKEN_FILE;
        if (!named.empty()) tokens.insert(tokens.begin(), named[0] == '/' ? named : setup.folder + "/" + named);
        for (const std::string& candidate : tokens) {
          if (FileExists(candidate)) {
            tokenPath = candidate;
            break;
          }
          looked += "\n  " + candidate + " (none)";
        }
      }
      break;
    }
    if (!found && port == 0) {
      error = "cannot find the admin port: give --port, or --server with the server's program. Looked at:" + looked;
      return false;
    }
    if (needToken && tokenPath.empty()) {
      error = "cannot find the admin API's token: give --token-file. Looked at:" + looked;
      return false;
    }
  }
  access.port = port;
  access.tokenPath = tokenPath;
  return !needToken || ReadToken(tokenPath, access.token, error);
}

}  // namespace monitor
