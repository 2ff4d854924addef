#include "Options.h"

#include <charconv>
#include <cstdint>
#include <string_view>

namespace monitor {
namespace {

bool ParseInt(std::string_view text, std::int64_t low, std::int64_t high, std::int64_t& value) {
  if (text.empty()) return false;
  // from_chars takes no "+" and no blanks, which is what a strict check wants.
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  return failure == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

// "--name value" or "--name=value"; advances i past what it takes.
bool TakeValue(std::string_view argument, std::string_view name, int argc, const char* const argv[],
               int& i, std::string& value, std::string& error) {
  if (argument.size() > name.size() && argument.substr(0, name.size()) == name &&
      argument[name.size()] == '=') {
    value = argument.substr(name.size() + 1);
    return true;
  }
  if (i + 1 >= argc) {
    error = std::string(name) + " needs a value";
    return false;
  }
  value = argv[++i];
  return true;
}

std::string CheckCombination(const Options& options, int positionals) {
  int needed = options.command == Command::Pg || options.command == Command::Health ? 2 : 1;
  if (options.command == Command::Pg && positionals < 2) return "pg needs a number";
  if (positionals > needed) return "too many arguments";
  if (options.json && options.command != Command::Watch) return "--json works with watch only";
  if (options.yes && options.command != Command::Reset) return "--yes works with reset only";
  if (options.command == Command::Pg) {
    std::int64_t value = 0;
    if (!ParseInt(options.pgValue, INT32_MIN, INT32_MAX, value)) {
      return "pg needs a whole number, not \"" + options.pgValue + "\"";
    }
  }
  return "";
}

}  // namespace

ParsedOptions ParseOptions(int argc, const char* const argv[]) {
  ParsedOptions parsed;
  Options& options = parsed.options;
  std::string& error = parsed.error;
  int positionals = 0;
  bool portGiven = false;
  for (int i = 1; i < argc && error.empty(); ++i) {
    std::string_view argument = argv[i];
    std::string value;
    if (argument == "-h" || argument == "--help") {
      options.command = Command::Help;
      return parsed;
    } else if (argument == "--json") {
      options.json = true;
    } else if (argument == "--yes" || argument == "-y") {
      options.yes = true;
    } else if (argument.starts_with("--host")) {
      if (argument != "--host" && !argument.starts_with("--host=")) {
        error = "unknown option " + std::string(argument);
      } else if (TakeValue(argument, "--host", argc, argv, i, value, error)) {
        if (value.empty()) error = "--host needs a host name or address";
        options.host = value;
      }
    } else if (argument.starts_with("--port")) {
      std::int64_t port = 0;
      if (argument != "--port" && !argument.starts_with("--port=")) {
        error = "unknown option " + std::string(argument);
      } else if (TakeValue(argument, "--port", argc, argv, i, value, error)) {
        if (!ParseInt(value, 1, 65535, port)) error = "--port needs a port number from 1 to 65535";
        options.port = static_cast<int>(port);
        portGiven = true;
      }
    } else if (argument.starts_with("--") ||
               (argument.starts_with("-") && !(positionals == 1 && options.command == Command::Pg))) {
      // A leading "-" is a number's sign only where pg expects its number.
      error = "unknown option " + std::string(argument);
    } else if (positionals == 0) {
      ++positionals;
      if (argument == "watch") {
        options.command = Command::Watch;
      } else if (argument == "pg") {
        options.command = Command::Pg;
      } else if (argument == "reset") {
        options.command = Command::Reset;
      } else if (argument == "health") {
        options.command = Command::Health;
      } else {
        error = "unknown command " + std::string(argument);
      }
    } else {
      if (++positionals != 2) continue;
      if (options.command == Command::Health) {
        options.settingsFile = argument;
      } else {
        options.pgValue = argument;
      }
    }
  }
  if (error.empty()) error = CheckCombination(options, positionals == 0 ? 1 : positionals);
  if (!portGiven) options.port = options.command == Command::Reset ? kResetPort : kMonitorPort;
  return parsed;
}

const char* UsageText() {
  return "Usage: pelvorin-monitor [watch] [--json] [--host HOST] [--port PORT]\n"
         "       pelvorin-monitor pg NUMBER [--host HOST] [--port PORT]\n"
         "       pelvorin-monitor reset [--yes] [--host HOST] [--port PORT]\n"
         "       pelvorin-monitor health [SERVER_CFG] [--host HOST] [--port PORT]\n"
         "\n"
         "  watch   show the server's status and chat from the monitor port (default)\n"
         "  pg      set the players per session to NUMBER while the server runs\n"
         "  reset   end every session and disconnect every client (asks first)\n"
         "  health  exit 0 when the server answers: GET on the METRICS_PORT that\n"
         "          SERVER_CFG sets (default /etc/pelvorin-server/server.cfg), else a\n"
         "          status line from the monitor port\n"
         "\n"
         "  --host HOST  the server (default 127.0.0.1; the operator ports answer on\n"
         "               127.0.0.1 only, so reach another machine through an SSH tunnel)\n"
         "  --port PORT  the monitor port (default 7999), or for reset the reset port\n"
         "               (default 8000)\n"
         "  --json       watch: one JSON object per line for each status change and\n"
         "               chat line\n"
         "  --yes        reset: do not ask\n"
         "  -h, --help   show this text\n";
}

}  // namespace monitor
