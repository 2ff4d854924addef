#pragma once
#include <cstdint>
#include <string>
#include <vector>

// systemctl, run without a shell, for the service manager calls.
namespace platform::posix {

// Error codes of systemctl's failures. Bit 29 marks a code of this program's
// own, apart from errno values and the service manager's codes.
inline constexpr std::uint32_t kErrorSystemctlExit = 0x20000000;  // + its exit status
inline constexpr std::uint32_t kErrorUnknownUnitState = 0x20000100;

// The program named by PELVORIN_SYSTEMCTL, else the system's systemctl.
std::string SystemctlPath();

// Runs systemctl with the arguments, its standard input and error on
// /dev/null and its standard output into *output (or /dev/null). True when
// it exits with status 0; else false with the last error set.
bool RunSystemctl(const std::vector<std::string>& arguments, std::string* output);

}  // namespace platform::posix
