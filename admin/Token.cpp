#include "admin/Token.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/Files.h"
#include "platform/Random.h"
#include "settings/StateFolder.h"
#include "settings/TokenFile.h"

namespace admin {
namespace {

constexpr const char* kTokenFileName = "admin-token";
constexpr std::size_t kTokenBytes = 32;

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

enum class Found { Taken, Missing, Refused };

// The token in the file at path. `what` names the file for the operator
// ("ADMIN_TOKEN_FILE ", "The admin token credential "); its path follows.
Found ReadToken(const std::string& path, const std::string& what, std::string& token, std::string& failure) {
  std::string error;
  int systemError = 0;
  switch (settings::ReadTokenFile(path, token, error, &systemError)) {
    case settings::TokenRead::Read:
      break;
    case settings::TokenRead::Unreadable:
      if (systemError == ENOENT) return Found::Missing;
      [[fallthrough]];
    case settings::TokenRead::Invalid:
      failure = what + error;
      return Found::Refused;
  }
  // Whoever may read it may act as the operator.
  std::string mode;
  if (platform::OpenToOthers(path, mode)) {
    token.clear();
    failure = what + path + ": other users may read it (mode " + mode +
              "): make it readable by the server's user only (chmod 600 " + path + ")";
    return Found::Refused;
  }
  return Found::Taken;
}

// systemd's LoadCredential=admin-token (made by the package at install), or "".
std::string CredentialPath() {
  const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
  if (credentials == nullptr || credentials[0] == '\0') return "";
  std::string path = settings::InFolder(credentials, kTokenFileName);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "";
  std::fclose(file);
  return path;
}

std::string MadeTokenPath() { return settings::InFolder(settings::StateFolder(), kTokenFileName); }

}  // namespace

bool TakeToken(const settings::ServerSettings& settings, std::string& token, std::string& tokenPath, std::string& made,
               std::string& failure) {
  made.clear();
  if (!settings.ADMIN_TOKEN_FILE.empty()) {
    tokenPath = settings.ADMIN_TOKEN_FILE;
    return ReadToken(tokenPath, "ADMIN_TOKEN_FILE ", token, failure) == Found::Taken;
  }
  // systemd's LoadCredential=admin-token: made by the package at install.
  if (const char* credentials = std::getenv("CREDENTIALS_DIRECTORY"); credentials != nullptr && credentials[0]) {
    std::string path = settings::InFolder(credentials, kTokenFileName);
    switch (ReadToken(path, "The admin token credential ", token, failure)) {
      case Found::Taken:
        tokenPath = path;
        return true;
      case Found::Refused:
        return false;
      case Found::Missing:
        break;
    }
  }
  tokenPath = settings::InFolder(settings::StateFolder(), kTokenFileName);
  switch (ReadToken(tokenPath, "The admin token file ", token, failure)) {
    case Found::Taken:
      return true;
    case Found::Refused:
      failure += "; or delete it, and the server makes a new one";
      return false;
    case Found::Missing:
      break;
  }
  // Written once the server runs; an empty `made` without a token is told then.
  if (!MakeToken(made)) made.clear();
  return true;
}

void WriteMadeToken(server::Notices& notices, const std::string& tokenPath, std::string& made, std::string& token) {
  std::string error = "the system has no random source";
  if (!made.empty()) {
    switch (platform::WriteNewFile(tokenPath, made + "\n", error)) {
      case platform::NewFile::Written:
        token = made;
        made.clear();
        notices.Notify(server::NoticeLevel::Info, server::LogEvent::AdminToken, "The admin API's token is in %s.", tokenPath.c_str());
        return;
      case platform::NewFile::Exists:
        // Another copy of the server came first: both answer to its token.
        made.clear();
        if (ReadToken(tokenPath, "", token, error) == Found::Taken) {
          notices.Notify(server::NoticeLevel::Info, server::LogEvent::AdminToken, "The admin API's token is in %s.", tokenPath.c_str());
          return;
        }
        break;
      case platform::NewFile::Failed:
        break;
    }
  }
  made.clear();
  token.clear();
  notices.Notify(server::NoticeLevel::Warning, server::LogEvent::AdminTokenMissing,
                 "No admin API token (%s): the admin port answers only /metrics and /api/v1/status.", error.c_str());
}

bool RetakeToken(const settings::ServerSettings& settings, server::Notices& notices, std::string& token,
                 std::string& tokenPath, std::string& failure) {
  // A token the server made is kept while no file names another: a new one
  // would lock out every page and script that holds it.
  if (settings.ADMIN_TOKEN_FILE.empty() && CredentialPath().empty() && tokenPath == MadeTokenPath()) return true;
  std::string taken;
  std::string takenPath;
  std::string made;
  if (!TakeToken(settings, taken, takenPath, made, failure)) return false;
  if (taken.empty()) WriteMadeToken(notices, takenPath, made, taken);
  token = taken;
  tokenPath = takenPath;
  return true;
}

}  // namespace admin
