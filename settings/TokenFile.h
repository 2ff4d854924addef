#pragma once
#include <string>

namespace settings {

// The admin API's token in its file, read the same way by the server and by
// pelvorin-monitor, so that the two never disagree on it: the first line,
// blanks around it dropped. It travels in a header line, so it holds visible
// ASCII only, and it is long enough not to be guessed.
inline constexpr std::size_t kMinTokenLength = 16;

enum class TokenRead {
  Read,
  Unreadable,  // the file cannot be opened or read: systemError says why
  Invalid,     // read, but not a token
};

// Reads the token at path. Otherwise `error` says why, starting with the path.
TokenRead ReadTokenFile(const std::string& path, std::string& token, std::string& error, int* systemError = nullptr);

}  // namespace settings
