#include "Discovery.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "System.h"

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

struct ConfigValues {
  int port = 0;
  std::string tokenFile;
};

// The keys of server.cfg this tool needs; words up to END, as the server reads them.
bool ReadConfig(const std::string& path, ConfigValues& values) {
  std::ifstream file(path);
  if (!file) return false;
  std::string word;
  while (file >> word && word != "END") {
    if (word == "ADMIN_PORT:" || word == "METRICS_PORT:") {
      std::string number;
      if (file >> number) values.port = std::atoi(number.c_str());
    } else if (word == "ADMIN_TOKEN_FILE:") {
      file >> values.tokenFile;
    }
  }
  return true;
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
  std::ifstream file(path);
  if (!file) {
    error = "cannot read the token file " + path + ": " + std::strerror(errno) +
            (errno == EACCES ? " (it is readable by the server's user and root only: sudo, or --token-file)" : "");
    return false;
  }
  std::getline(file, token);
  while (!token.empty() && (token.back() == '\r' || token.back() == ' ')) token.pop_back();
  if (token.empty()) {
    error = "the token file " + path + " is empty";
    return false;
  }
  return true;
}

}  // namespace

bool FindApi(const Options& options, bool needToken, ApiAccess& access, std::string& error) {
  int port = options.command == Command::Watch ? options.apiPort : options.port;
  std::string tokenPath = options.tokenFile;
  std::string looked;
  if (port == 0 || (needToken && tokenPath.empty())) {
    bool found = false;
    for (const Setup& setup : Candidates(options)) {
      ConfigValues values;
      if (!ReadConfig(setup.config, values)) {
        looked += "\n  " + setup.config + " (none)";
        continue;
      }
      found = true;
      if (port == 0 && values.port <= 0) {
        error = "the admin API is off: " + setup.config +
                " has no ADMIN_PORT: (or METRICS_PORT:). Add ADMIN_PORT: 7998 before its END and restart the "
                "server, or give --port.";
        return false;
      }
      if (port == 0) port = values.port;
      if (needToken && tokenPath.empty()) {
        std::vector<std::string> tokens = setup.tokens;
        if (!values.tokenFile.empty()) {
          tokens.insert(tokens.begin(), values.tokenFile[0] == '/' ? values.tokenFile
                                                                   : setup.folder + "/" + values.tokenFile);
        }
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
