#pragma once
#include <optional>
#include <string>

namespace testing_support {

// The first NUL-ended message of what a peer has read so far, taken out of it.
inline std::optional<std::string> TakeMessage(std::string& pending) {
  size_t nul = pending.find('\0');
  if (nul == std::string::npos) return std::nullopt;
  std::string message = pending.substr(0, nul);
  pending.erase(0, nul + 1);
  return message;
}

}  // namespace testing_support
