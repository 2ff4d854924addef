#include "settings/TokenFile.h"

#include <cstdlib>

#include "ascii/Text.h"
#include "settings/Settings.h"
#include "settings/StateFolder.h"

namespace settings {

bool TokenInText(const std::string& path, std::string_view text, std::string& token, std::string& error) {
  text = ascii::TrimBlanks(text.substr(0, text.find_first_of("\r\n")));
  for (char c : text) {
    if (c <= ' ' || c >= 127) {
      error = path + ": the token may hold only visible ASCII characters, without blanks";
      return false;
    }
  }
  if (text.size() < kMinTokenLength) {
    error = path + ": the token is missing or shorter than " + std::to_string(kMinTokenLength) + " characters";
    return false;
  }
  token = text;
  return true;
}

OwnVerdict ReadOwnTokenFile(const std::string& path, std::string& token, std::string& why) {
  platform::OpenedFile opened;
  OwnVerdict verdict = OpenOwn(path, Keeps::Token, opened, why);
  if (verdict != OwnVerdict::Taken) return verdict;
  std::string text;
  std::string error;
  if (!opened.Read(text, kTokenFileReadLimit, error)) {
    why = path + ": " + error;
    return OwnVerdict::Refused;
  }
  return TokenInText(path, text, token, why) ? OwnVerdict::Taken : OwnVerdict::Refused;
}

TokenSource TokenSourceFor(const ServerSettings& settings) {
  if (!settings.ADMIN_TOKEN_FILE.empty()) return {TokenSource::Kind::Named, settings.ADMIN_TOKEN_FILE};
  // systemd's LoadCredential=admin-token: the package's token.
  const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
  if (credentials != nullptr && credentials[0] != '\0') {
    std::string credential = InFolder(credentials, "admin-token");
    if (platform::OpenedFile::Open(credential, platform::LastLink::Refuse).Facts().kind != platform::EntryKind::Missing) {
      return {TokenSource::Kind::Credential, credential};
    }
  }
  return {TokenSource::Kind::Installation, InstallationTokenFile()};
}

OwnVerdict TakeTokenFrom(const TokenSource& source, std::string& token, std::string& failure) {
  bool installation = source.kind == TokenSource::Kind::Installation;
  // A token in the state folder is only as safe as the folder. A folder
  // that is not there holds none: the one made cannot be written, and is told.
  platform::OpenedFile folder;
  if (installation && !IsPackageTokenFile(source.path) &&
      OpenStateFolder(folder, failure) == OwnVerdict::Refused) {
    return OwnVerdict::Refused;
  }
  failure.clear();
  std::string why;
  OwnVerdict verdict = ReadOwnTokenFile(source.path, token, why);
  if (verdict == OwnVerdict::Taken || (verdict == OwnVerdict::Missing && installation)) return verdict;
  failure = (source.kind == TokenSource::Kind::Named        ? "ADMIN_TOKEN_FILE "
             : source.kind == TokenSource::Kind::Credential ? "The admin token credential "
                                                            : "The admin token file ") +
            why;
  if (installation) {
    failure += IsPackageTokenFile(source.path)
                   ? "; or delete it and run dpkg-reconfigure pelvorin-server, which makes a new one"
                   : "; or delete it, and the server makes a new one";
  }
  return OwnVerdict::Refused;
}

}  // namespace settings
