#include "settings/TokenFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "ascii/Text.h"

namespace settings {

TokenRead ReadTokenFile(const std::string& path, std::string& token, std::string& error, int* systemError) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    if (systemError != nullptr) *systemError = errno;
    error = path + ": " + std::strerror(errno);
    return TokenRead::Unreadable;
  }
  char buffer[256] = {};
  std::size_t length = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  std::string_view text(buffer, length);
  text = ascii::TrimBlanks(text.substr(0, text.find_first_of("\r\n")));
  for (char c : text) {
    if (c <= ' ' || c >= 127) {
      error = path + ": the token may hold only visible ASCII characters, without blanks";
      return TokenRead::Invalid;
    }
  }
  if (text.size() < kMinTokenLength) {
    error = path + ": the token is missing or shorter than " + std::to_string(kMinTokenLength) + " characters";
    return TokenRead::Invalid;
  }
  token = text;
  return TokenRead::Read;
}

}  // namespace settings
