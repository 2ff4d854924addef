#include "Discovery.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "System.h"
#include "platform/OpenedFile.h"
#include "settings/OwnFile.h"
#include "settings/Settings.h"
#include "settings/StateFolder.h"
#include "settings/TokenFile.h"

namespace monitor {
namespace {

// One server's setup: its server.cfg, the folder relative paths in it start
// from (the server's own), its state folder and where its token may be.
struct Setup {
  std::string config;
  std::string folder;
  std::string stateFolder;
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
  // Every mistake at once: the operator mends them in one go.
  for (const std::string& mistake : notes.errors) error += (error.empty() ? "" : "\n  ") + mistake;
  return ConfigRead::Invalid;
}

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The setup of a server whose program is in folder: its token as the
// server takes it when server.cfg names none.
Setup SetupOf(const std::string& folder, const std::string& config) {
  Setup setup{config, folder, settings::StateFolderOf(folder), {}};
  // A token handed to the server as a credential: the image's mounted secret.
  if (const char* credentials = std::getenv("CREDENTIALS_DIRECTORY"); credentials != nullptr && credentials[0]) {
    setup.tokens.push_back(settings::InFolder(credentials, "admin-token"));
  }
  setup.tokens.push_back(settings::InstallationTokenFileOf(folder));
  return setup;
}

// The setups to try, in order, for the options given.
std::vector<Setup> Candidates(const Options& options) {
  std::vector<Setup> setups;
  if (!options.serverPath.empty()) {
    std::string folder = IsFolder(options.serverPath) ? options.serverPath : FolderOf(options.serverPath);
    setups.push_back(SetupOf(folder, folder == settings::kPackageFolder ? settings::kPackageConfig
                                                                         : folder + "/server.cfg"));
    return setups;
  }
  setups.push_back(SetupOf(settings::kPackageFolder, settings::kPackageConfig));
  std::string self = OwnFolder();
  if (!self.empty() && self != settings::kPackageFolder && FileExists(self + "/pelvorin-server")) {
    setups.push_back(SetupOf(self, self + "/server.cfg"));
  }
  return setups;
}

// The file at path opened as this program may trust it: a link in its last
// part only when root or this program's user made it. `refused` says why
// not; `link` is where a link that was followed leads.
platform::OpenedFile OpenTrusted(const std::string& path, std::string& refused, std::string& link) {
  platform::OpenedFile opened = platform::OpenedFile::Open(path, platform::LastLink::Refuse);
  const platform::EntryFacts& facts = opened.Facts();
  if (facts.kind != platform::EntryKind::Link) return opened;
  if (!settings::MayFollowLinkOf(facts.owner, platform::OwnUserId())) {
    refused = path + " is a link to " + facts.linkTarget + " made by " + platform::UserText(facts.owner) +
              ": it may lead anywhere its maker likes";
    return opened;
  }
  link = facts.linkTarget;
  return platform::OpenedFile::Open(path, platform::LastLink::Follow);
}

// The token at path, and the owner of the file it came from.
bool ReadToken(const std::string& path, std::string& token, std::uint32_t& owner, std::string& error) {
  std::string refused;
  std::string link;
  platform::OpenedFile opened = OpenTrusted(path, refused, link);
  const platform::EntryFacts& facts = opened.Facts();
  std::string text;
  std::string why;
  if (!refused.empty()) {
    error = "the token file " + refused;
    return false;
  }
  if (facts.kind == platform::EntryKind::Missing && !link.empty()) {
    error = "the token file " + path + " is a link to " + link + ", which does not exist";
    return false;
  }
  if (facts.kind == platform::EntryKind::Missing || facts.kind == platform::EntryKind::Unreadable) {
    error = "cannot read the token file " + path + ": " + std::strerror(facts.systemError) +
            (facts.systemError == EACCES ? " (it is readable by the server's user and root only: sudo, or --token-file)"
                                         : "");
    return false;
  }
  if (facts.kind != platform::EntryKind::File || !opened.Read(text, settings::kTokenFileReadLimit, why)) {
    error = "cannot read the token file " + path + ": " + (why.empty() ? "it is not a file" : why);
    return false;
  }
  if (!settings::TokenInText(path, text, token, why)) {
    error = "the token file " + why;
    return false;
  }
  owner = facts.owner;
  return true;
}

// The owner of the server's state folder, where the folder is one that
// only its owner (or root) may change; 0 (root) otherwise.
std::uint32_t StateFolderOwner(const std::string& folder) {
  std::string refused;
  std::string link;
  platform::OpenedFile opened = OpenTrusted(folder, refused, link);
  const platform::EntryFacts& facts = opened.Facts();
  if (!refused.empty() || facts.kind != platform::EntryKind::Folder || (facts.mode & 022) != 0) {
    return platform::kRootUserId;
  }
  return facts.owner;
}

void Trust(TokenGuard& guard, std::uint32_t user) {
  for (std::uint32_t known : guard.users) {
    if (known == user) return;
  }
  guard.users.push_back(user);
}

}  // namespace

bool FindApi(const Options& options, bool needToken, ApiAccess& access, std::string& error) {
  int port = options.command == Command::Watch ? options.apiPort : options.port;
  std::string tokenPath = options.tokenFile;
  std::string looked;
  std::string stateFolder;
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
        error = "the server would not start with " + setup.config + " as it stands:\n  " + invalid +
                "\n  A server that runs keeps what it read at its start or last reload: --port (its admin port) and "
                "--token-file reach it without this file.";
        return false;
      }
      found = true;
      stateFolder = setup.stateFolder;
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
  access.guard.trustHost = options.trustHost;
  Trust(access.guard, platform::kRootUserId);
  Trust(access.guard, platform::OwnUserId());
  if (!stateFolder.empty()) Trust(access.guard, StateFolderOwner(stateFolder));
  if (!needToken) return true;
  std::uint32_t owner = platform::kRootUserId;
  if (!ReadToken(tokenPath, access.token, owner, error)) return false;
  Trust(access.guard, owner);
  return true;
}

}  // namespace monitor
