#pragma once
#include <optional>
#include <string>

// The systemd unit that runs a program as a hardened notify service.
namespace platform::posix {

// The unit file's text, or nothing when systemd cannot run the program from
// that path: it must be absolute, and systemd refuses quotes, backslashes and
// control characters in a program's name.
std::optional<std::string> UnitFileText(const std::string& description, const std::string& programPath);

}  // namespace platform::posix
