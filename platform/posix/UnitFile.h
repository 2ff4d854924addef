#pragma once
#include <cstdint>
#include <optional>
#include <string>

// The systemd unit that runs a program as a hardened notify service.
namespace platform::posix {

// The service's unit came with the Debian package, which alone removes it.
// Bit 29 marks a code of this program's own (see Systemctl.h).
inline constexpr std::uint32_t kErrorUnitOfPackage = 0x20000200;

// Who puts the unit in place: the server's -install option, or the Debian
// package, which enables the unit and ships the manual page it links to.
enum class UnitOrigin { Installer, Package };

// The unit file's text, or nothing when systemd cannot run the program from
// that path: it must be absolute, and systemd refuses quotes, backslashes and
// control characters in a program's name.
std::optional<std::string> UnitFileText(const std::string& description, const std::string& programPath,
                                        UnitOrigin origin);

}  // namespace platform::posix
