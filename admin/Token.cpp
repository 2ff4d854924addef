#include "admin/Token.h"

#include "platform/Files.h"
#include "platform/Random.h"
#include "server/Log.h"
#include "settings/StateFolder.h"
#include "settings/TokenFile.h"

namespace admin {
namespace {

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

bool TakeToken(const settings::ServerSettings& settings, std::string& token, std::string& tokenPath, std::string& made,
               std::string& failure) {
  made.clear();
  settings::TokenSource source = settings::TokenSourceFor(settings);
  tokenPath = source.path;
  switch (settings::TakeTokenFrom(source, token, failure)) {
    case settings::OwnVerdict::Taken:
      return true;
    case settings::OwnVerdict::Refused:
      return false;
    case settings::OwnVerdict::Missing:
      break;
  }
  // Written once the server runs; an empty `made` without a token is told then.
  if (!MakeToken(made)) made.clear();
  return true;
}

void WriteMadeToken(server::Notices& notices, const std::string& tokenPath, std::string& made, std::string& token) {
  std::string why = "the system has no random source";
  if (!made.empty()) {
    switch (platform::WriteNewFile(tokenPath, made + "\n", why)) {
      case platform::NewFile::Written:
        token = made;
        made.clear();
        notices.Tell(server::NoticeLevel::Info, server::LogEvent::AdminToken,
                     "The admin API's token is in " + tokenPath + ".", {{"path", tokenPath}});
        return;
      case platform::NewFile::Exists:
        // Another copy of the server came first: both answer to its token.
        switch (settings::ReadOwnTokenFile(tokenPath, token, why)) {
          case settings::OwnVerdict::Taken:
            made.clear();
            notices.Tell(server::NoticeLevel::Info, server::LogEvent::AdminToken,
                         "The admin API's token is in " + tokenPath + ".", {{"path", tokenPath}});
            return;
          case settings::OwnVerdict::Missing:
            why = tokenPath + " was there as the server wrote its token, and is gone";
            break;
          case settings::OwnVerdict::Refused:
            break;
        }
        break;
      case platform::NewFile::Failed:
        break;
    }
  }
  made.clear();
  token.clear();
  notices.Tell(server::NoticeLevel::Warning, server::LogEvent::AdminTokenMissing,
               "No admin API token (" + why + "): the admin port answers only /metrics and /api/v1/status.",
               {{"path", tokenPath}});
}

bool RetakeToken(const settings::ServerSettings& settings, server::Notices& notices, std::string& token,
                 std::string& tokenPath, std::string& failure) {
  // A token the server made is kept while no file names another: a new one
  // would lock out every page and script that holds it.
  if (settings::TokenSourceFor(settings).kind == settings::TokenSource::Kind::Installation &&
      tokenPath == settings::InstallationTokenFile()) {
    return true;
  }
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
