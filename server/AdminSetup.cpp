#include "server/AdminSetup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Files.h"
#include "platform/System.h"
#include "server/BanFile.h"
#include "server/Moderation.h"
#include "server/Notices.h"

namespace server {
namespace {

constexpr const char* kBanFileName = "bans.txt";
constexpr const char* kTokenFileName = "admin-token";
constexpr std::size_t kTokenBytes = 32;

std::string ExecutableFolder() {
  char path[4096] = {};
  if (platform::GetModuleFileNameA(path, sizeof path) == 0) return ".";
  std::string folder(path);
  std::size_t separator = folder.rfind(platform::kPathSeparator);
  return separator == std::string::npos || separator == 0 ? "." : folder.substr(0, separator);
}

// systemd's StateDirectory= (the first, when several), which outlives upgrades.
// The package's server run by hand keeps its state where its service does:
// its own folder is the package's, which purge could not clean.
std::string StateFolder() {
  const char* given = std::getenv("STATE_DIRECTORY");
  if (given == nullptr || given[0] == '\0') {
    std::string folder = ExecutableFolder();
    return folder == "/usr/lib/pelvorin-server" ? "/var/lib/pelvorin-server" : folder;
  }
  std::string folder(given);
  return folder.substr(0, folder.find(':'));
}

std::string InFolder(const std::string& folder, const char* name) {
  return folder + platform::kPathSeparator + name;
}

// The first line of a token file, without blanks; false with why.
bool ReadToken(const std::string& path, std::string& token, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  char buffer[256] = {};
  std::size_t length = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  std::string text(buffer, length);
  text = text.substr(0, text.find_first_of("\r\n"));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  for (char c : text) {
    // It travels in a header line: visible ASCII only.
    if (c <= ' ' || c >= 127) {
      error = path + ": the token may hold only visible ASCII characters, without blanks";
      return false;
    }
  }
  if (text.size() < 16) {
    error = path + ": the token is missing or shorter than 16 characters";
    return false;
  }
  token = text;
  return true;
}

bool MakeToken(std::string& token) {
  unsigned char bytes[kTokenBytes];
  if (!platform::FillRandom(bytes, sizeof bytes)) return false;
  static const char kHex[] = "0123456789abcdef";
  token.clear();
  for (unsigned char byte : bytes) {
    token += kHex[byte >> 4];
    token += kHex[byte & 0xF];
  }
  return true;
}

// False only for a token file that was named and cannot be used.
bool PrepareToken(ServerState& state, std::string& failure) {
  AdminState& admin = state.admin;
  std::string error;
  if (!state.settings.ADMIN_TOKEN_FILE.empty()) {
    admin.tokenPath = state.settings.ADMIN_TOKEN_FILE;
    if (ReadToken(admin.tokenPath, admin.token, error)) return true;
    failure = "ADMIN_TOKEN_FILE " + error;
    return false;
  }
  // systemd's LoadCredential=admin-token: made by the package at install.
  if (const char* credentials = std::getenv("CREDENTIALS_DIRECTORY"); credentials != nullptr && credentials[0]) {
    std::string path = InFolder(credentials, kTokenFileName);
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
      std::fclose(file);
      admin.tokenPath = path;
      if (ReadToken(path, admin.token, error)) return true;
      failure = "The admin token credential " + error;
      return false;
    }
  }
  admin.tokenPath = InFolder(StateFolder(), kTokenFileName);
  std::string token;
  if (!MakeToken(token)) {
    error = "the system has no random source";
  } else if (platform::WriteFileAtomically(admin.tokenPath, token + "\n", error)) {
    admin.token = token;
    Notify(state, NoticeLevel::Info, "The admin API's token is in %s.", admin.tokenPath.c_str());
    return true;
  }
  Notify(state, NoticeLevel::Warning,
         "No admin API token (%s): the admin port answers only /metrics and /api/v1/status.", error.c_str());
  return true;
}

}  // namespace

std::string BanFilePath(const ServerSettings& settings) {
  return settings.BAN_FILE.empty() ? InFolder(StateFolder(), kBanFileName) : settings.BAN_FILE;
}

bool PrepareAdmin(ServerState& state, std::string& failure) {
  AdminState& admin = state.admin;
  admin.banFilePath = BanFilePath(state.settings);
  std::string error;
  if (LoadBanFile(admin.banFilePath, BanClock(), admin.bans, error) == BanFileRead::Failed) {
    failure = "The ban file cannot be read: " + error +
              " - the server does not start without its bans: mend the file, or move it away.";
    return false;
  }
  if (state.settings.METRICS_PORT <= 0) return true;
  return PrepareToken(state, failure);
}

}  // namespace server
