#pragma once
#include <string>

// The command line of pelvorin-monitor.
namespace monitor {

enum class Command { Watch, Pg, Reset, Health, Help };

struct Options {
  Command command = Command::Watch;
  std::string host = "127.0.0.1";
  int port = 0;  // after parsing: the given port or the command's default
  bool json = false;
  bool yes = false;
  std::string pgValue;  // the number for "pg", as typed
  std::string settingsFile;  // for "health"; empty: the package's
};

struct ParsedOptions {
  Options options;
  std::string error;  // empty when the command line is valid
};

ParsedOptions ParseOptions(int argc, const char* const argv[]);
const char* UsageText();

inline constexpr int kMonitorPort = 7999;
inline constexpr int kResetPort = 8000;

}  // namespace monitor
