#include "settings/TokenFile.h"

#include "ascii/Text.h"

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

}  // namespace settings
