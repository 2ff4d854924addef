#include "admin/Token.h"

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

}  // namespace

bool TakeToken(const settings::ServerSettings& settings, server::Notices& notices, std::string& token,
               std::string& tokenPath, std::string& failure) {
  std::string error;
  if (!settings.ADMIN_TOKEN_FILE.empty()) {
    tokenPath = settings.ADMIN_TOKEN_FILE;
    if (settings::ReadTokenFile(tokenPath, token, error) == settings::TokenRead::Read) return true;
    failure = "ADMIN_TOKEN_FILE " + error;
    return false;
  }
  // systemd's LoadCredential=admin-token: made by the package at install.
  if (const char* credentials = std::getenv("CREDENTIALS_DIRECTORY"); credentials != nullptr && credentials[0]) {
    std::string path = settings::InFolder(credentials, kTokenFileName);
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
      std::fclose(file);
      tokenPath = path;
      if (settings::ReadTokenFile(path, token, error) == settings::TokenRead::Read) return true;
      failure = "The admin token credential " + error;
      return false;
    }
  }
  tokenPath = settings::InFolder(settings::StateFolder(), kTokenFileName);
  std::string made;
  if (!MakeToken(made)) {
    error = "the system has no random source";
  } else if (platform::WriteFileAtomically(tokenPath, made + "\n", error)) {
    token = made;
    notices.Notify(server::NoticeLevel::Info, "The admin API's token is in %s.", tokenPath.c_str());
    return true;
  }
  notices.Notify(server::NoticeLevel::Warning,
                 "No admin API token (%s): the admin port answers only /metrics and /api/v1/status.", error.c_str());
  return true;
}

}  // namespace admin
