#pragma once
#include <string>
#include <string_view>

#include "settings/OwnFile.h"

namespace settings {

// The admin API's token in its file, read the same way by the server and by
// pelvorin-monitor, so that the two never disagree on it: the first line,
// blanks around it dropped. It travels in a header line, so it holds visible
// ASCII only, and it is long enough not to be guessed.
inline constexpr std::size_t kMinTokenLength = 16;
// More than a token's line is never read.
inline constexpr std::size_t kTokenFileReadLimit = 255;

// The token in the text read from the file at path; false with why in error,
// which begins with the path.
bool TokenInText(const std::string& path, std::string_view text, std::string& token, std::string& error);

// The server's own token file at path, judged by OpenOwn, then read.
// Refused: why begins with the path.
OwnVerdict ReadOwnTokenFile(const std::string& path, std::string& token, std::string& why);

// The file the server takes its token from, in order: the one
// ADMIN_TOKEN_FILE: names, the service manager's credential admin-token when
// it hands one over, the installation's token file.
struct TokenSource {
  enum class Kind {
    Named,
    Credential,
    Installation,  // made there when it is missing
  };
  Kind kind = Kind::Installation;
  std::string path;
};
struct ServerSettings;
TokenSource TokenSourceFor(const ServerSettings& settings);

// The token at source, judged, with the state folder that holds the
// installation's. Missing: the installation's is not there yet.
// Refused: failure says why, a whole text for the operator.
OwnVerdict TakeTokenFrom(const TokenSource& source, std::string& token, std::string& failure);

}  // namespace settings
