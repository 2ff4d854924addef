#include "Options.h"

#include <charconv>
#include <cstdint>
#include <string_view>

namespace monitor {
namespace {

// One command: its word, what it takes beyond the options every command
// takes (--host, --port, --help), and how many operands. A new command is a
// line here and a case in main.cpp.
struct CommandSpec {
  const char* word;
  Command command;
  const char* operand;  // its name for messages; nullptr: none
  const char* options;  // the further options it takes, each followed by a blank
  bool operandOptional = false;
};

constexpr const char* kApiOptions = "--token-file --server --trust-host ";

const CommandSpec kCommands[] = {
    {"watch", Command::Watch, nullptr, "--json --api-port --server "},
    {"pg", Command::Pg, "a number", "--force "},
    {"reset", Command::Reset, nullptr, "--yes "},
    {"clients", Command::Clients, nullptr, "--json "},
    {"kick", Command::Kick, "a slot", "--reason --address --id ", true},
    {"ban", Command::Ban, "an address", "--for --reason "},
    {"unban", Command::Unban, "an address", ""},
    {"bans", Command::Bans, nullptr, "--json "},
    {"events", Command::Events, nullptr, "--follow --json --moderation "},
    {"web", Command::Web, nullptr, ""},
    {"health", Command::Health, "a settings file", "", true},
    {"reload", Command::Reload, nullptr, ""},
    {"drain", Command::Drain, nullptr, "--grace "},
    {"upgrade", Command::Upgrade, nullptr, ""},
};

// Options that take a value; the rest are flags.
bool TakesValue(std::string_view name) {
  return name == "--host" || name == "--port" || name == "--api-port" || name == "--reason" || name == "--address" ||
         name == "--for" || name == "--token-file" || name == "--server" || name == "--id" ||
         name == "--grace";
}

bool ParseInt(std::string_view text, std::int64_t low, std::int64_t high, std::int64_t& value) {
  if (text.empty()) return false;
  // from_chars takes no "+" and no blanks, which is what a strict check wants.
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  return failure == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

// "30m", "2h", "7d" (or "1w"): minutes, within what a ban may last.
bool ParseDuration(std::string_view text, long long& minutes) {
  if (text.size() < 2) return false;
  long long unit = 0;
  switch (text.back()) {
    case 'm': unit = 1; break;
    case 'h': unit = 60; break;
    case 'd': unit = 24 * 60; break;
    case 'w': unit = 7 * 24 * 60; break;
    default: return false;
  }
  std::int64_t count = 0;
  if (!ParseInt(text.substr(0, text.size() - 1), 1, 100000000, count)) return false;
  minutes = count * unit;
  return true;
}

const CommandSpec* FindCommand(std::string_view word) {
  for (const CommandSpec& spec : kCommands) {
    if (word == spec.word) return &spec;
  }
  return nullptr;
}

bool Allows(const CommandSpec& spec, std::string_view option) {
  if (option == "--host" || option == "--port") return true;
  std::string list = spec.options;
  if (UsesAdminApi(spec.command)) list += kApiOptions;
  return list.find(std::string(option) + " ") != std::string::npos;
}

std::string Apply(Options& options, std::string_view name, const std::string& value) {
  std::int64_t number = 0;
  if (name == "--host") {
    if (value.empty()) return "--host needs a host name or address";
    options.host = value;
    options.hostGiven = true;
  } else if (name == "--port" || name == "--api-port") {
    if (!ParseInt(value, 1, 65535, number)) return std::string(name) + " needs a port number from 1 to 65535";
    (name == "--port" ? options.port : options.apiPort) = static_cast<int>(number);
    if (name == "--port") options.portGiven = true;
  } else if (name == "--reason") {
    options.reason = value;
    options.reasonGiven = true;
  } else if (name == "--address") {
    options.kickAddress = value;
  } else if (name == "--id") {
    if (!ParseInt(value, 1, INT64_MAX, number)) return "--id needs a client's id from the clients list, 1 or more";
    options.kickId = static_cast<unsigned long long>(number);
  } else if (name == "--for") {
    if (!ParseDuration(value, options.banMinutes)) {
      return "--for needs a duration such as 30m, 2h, 7d or 2w, not \"" + value + "\"";
    }
  } else if (name == "--grace") {
    // The server's own bound on a drain: a week.
    if (!ParseInt(value, 0, 7 * 24 * 60 * 60, number)) return "--grace needs seconds from 0 to 604800 (a week)";
    options.graceSeconds = number;
  } else if (name == "--token-file") {
    if (value.empty()) return "--token-file needs a file";
    options.tokenFile = value;
  } else if (name == "--server") {
    if (value.empty()) return "--server needs the server's program or folder";
    options.serverPath = value;
  } else if (name == "--json") {
    options.json = true;
  } else if (name == "--yes") {
    options.yes = true;
  } else if (name == "--force") {
    options.force = true;
  } else if (name == "--follow") {
    options.follow = true;
  } else if (name == "--moderation") {
    options.moderation = true;
  } else if (name == "--trust-host") {
    options.trustHost = true;
  } else {
    return "unknown option " + std::string(name);
  }
  return "";
}

// The operand, once the whole line is read.
std::string CheckOperand(const CommandSpec& spec, Options& options, bool& showUsage) {
  std::int64_t value = 0;
  switch (spec.command) {
    case Command::Pg:
      if (!ParseInt(options.operand, INT32_MIN, INT32_MAX, value)) {
        return "pg needs a whole number, not \"" + options.operand + "\"";
      }
      // The server takes any number; a wrong one would form empty or
      // oversized sessions ten times a second.
      if ((value < 1 || value > kMaxPlayersPerSession) && !options.force) {
        showUsage = false;
        return "pg " + options.operand + ": a session holds 1 to " + std::to_string(kMaxPlayersPerSession) +
               " players; --force sends it all the same";
      }
      return "";
    case Command::Kick:
      // A slot, or --id: the id names one client for good, a slot whoever holds it now.
      if (options.kickId != 0) return options.operand.empty() ? "" : "kick takes a slot or --id, not both";
      if (options.operand.empty()) return "kick needs a slot, or --id and a client's id";
      if (!ParseInt(options.operand, 0, 999, value)) return "kick needs a slot number from 0, not \"" + options.operand + "\"";
      return "";
    default:
      return "";
  }
}

}  // namespace

bool UsesAdminApi(Command command) {
  return command == Command::Clients || command == Command::Kick || command == Command::Ban ||
         command == Command::Unban || command == Command::Bans || command == Command::Events ||
         command == Command::Web || command == Command::Reload || command == Command::Drain ||
         command == Command::Upgrade;
}

ParsedOptions ParseOptions(int argc, const char* const argv[]) {
  ParsedOptions parsed;
  Options& options = parsed.options;
  const CommandSpec* spec = nullptr;
  bool operandTaken = false;
  std::string& error = parsed.error;
  // The options are checked against the command once it is known, wherever it stands.
  std::string lastOption;
  for (int i = 1; i < argc && error.empty(); ++i) {
    std::string_view argument = argv[i];
    if (argument == "-h" || argument == "--help") {
      options.command = Command::Help;
      return parsed;
    }
    if (argument == "-y") argument = "--yes";
    bool isNumber = argument.size() > 1 && argument[0] == '-' && argument[1] >= '0' && argument[1] <= '9';
    if (argument.starts_with("-") && !(isNumber && spec != nullptr && spec->operand != nullptr && !operandTaken)) {
      std::string_view name = argument.substr(0, argument.find('='));
      if (!argument.starts_with("--")) {
        error = "unknown option " + std::string(argument);
        break;
      }
      std::string value;
      if (TakesValue(name)) {
        if (name.size() < argument.size()) {
          value = argument.substr(name.size() + 1);
        } else if (i + 1 < argc) {
          value = argv[++i];
        } else {
          error = std::string(name) + " needs a value";
          break;
        }
      } else if (name.size() < argument.size()) {
        error = std::string(name) + " takes no value";
        break;
      }
      error = Apply(options, name, value);
      if (error.empty()) lastOption += std::string(name) + " ";
      continue;
    }
    if (spec == nullptr) {
      spec = FindCommand(argument);
      if (spec == nullptr) error = "unknown command " + std::string(argument);
      continue;
    }
    if (spec->operand == nullptr || operandTaken) {
      error = "too many arguments";
      break;
    }
    options.operand = argument;
    operandTaken = true;
  }
  if (!error.empty()) return parsed;
  if (spec == nullptr) spec = &kCommands[0];
  options.command = spec->command;
  for (std::size_t start = 0, end; (end = lastOption.find(' ', start)) != std::string::npos; start = end + 1) {
    std::string option = lastOption.substr(start, end - start);
    if (!Allows(*spec, option)) {
      error = option + " does not go with " + spec->word;
      return parsed;
    }
  }
  if (spec->operand != nullptr && !operandTaken && !spec->operandOptional) {
    error = std::string(spec->word) + " needs " + spec->operand;
    return parsed;
  }
  error = CheckOperand(*spec, options, parsed.showUsage);
  if (!options.portGiven) {
    options.port = options.command == Command::Reset ? kResetPort : UsesAdminApi(options.command) ? 0 : kMonitorPort;
  }
  return parsed;
}

const char* UsageText() {
  return "Usage: pelvorin-monitor [watch] [--json] [--host HOST] [--port PORT] [--api-port PORT]\n"
         "       pelvorin-monitor pg NUMBER [--force] [--host HOST] [--port PORT]\n"
         "       pelvorin-monitor reset [--yes] [--host HOST] [--port PORT]\n"
         "       pelvorin-monitor clients [--json]\n"
         "       pelvorin-monitor kick SLOT|--id ID [--address A.B.C.D] [--reason TEXT]\n"
         "       pelvorin-monitor ban ADDRESS[/PREFIX] [--for 30m|2h|7d] [--reason TEXT]\n"
         "       pelvorin-monitor unban ADDRESS[/PREFIX]\n"
         "       pelvorin-monitor bans [--json]\n"
         "       pelvorin-monitor events [--follow] [--json] [--moderation]\n"
         "       pelvorin-monitor web\n"
         "       pelvorin-monitor reload\n"
         "       pelvorin-monitor drain [--grace SECONDS]\n"
         "       pelvorin-monitor health [SERVER_CFG] [--host HOST] [--port PORT]\n"
         "       pelvorin-monitor upgrade\n"
         "\n"
         "  watch    show the server's status and chat from the monitor port (default)\n"
         "  pg       set the players per session (1 to 12) while the server runs\n"
         "  reset    end every session and disconnect every client (asks first)\n"
         "  clients  list the connected clients: address, state, name, traffic\n"
         "  kick     disconnect the client on SLOT (a player leaves its session), or\n"
         "           the client of --id ID from the clients list, if it is still there;\n"
         "           with --address, only if that address still holds the slot\n"
         "  ban      refuse an address or range, for good or --for a while, and\n"
         "           disconnect its clients now; bans are kept across restarts\n"
         "  unban    lift the ban of exactly that address or range\n"
         "  bans     list the bans\n"
         "  events   the server's recent events; --follow keeps printing new ones,\n"
         "           --moderation shows only the operator's actions (kick, ban, unban,\n"
         "           reload, drain) and banned clients refused\n"
         "  web      print the status page's address, the token in it: open it in a\n"
         "           browser here, or through an SSH tunnel to the admin port\n"
         "  reload   read server.cfg, the ban file and the token file again; says\n"
         "           what changed, and which keys need a restart\n"
         "  drain    let the running sessions end, then stop the server: no session\n"
         "           forms, free slots stop listening; --grace: at most SECONDS\n"
         "           (default: the server's DRAIN_SECONDS, else until the last ends)\n"
         "  health   exit 0 when the server answers: GET /api/v1/status on the admin\n"
         "           port that SERVER_CFG sets (default /etc/pelvorin-server/server.cfg),\n"
         "           else a status line from the monitor port\n"
         "  upgrade  hand the running games to the program now installed at the server's\n"
         "           path, without dropping any; waits for the outcome (Linux)\n"
         "\n"
         "  --host HOST        the server (default 127.0.0.1; its operator ports answer\n"
         "                     on 127.0.0.1 only: reach another machine through an SSH tunnel)\n"
         "  --port PORT        the monitor port (default 7999), for reset the reset port\n"
         "                     (default 8000), for the admin commands the admin port\n"
         "  --api-port PORT    watch: the admin port to take the counters from\n"
         "  --token-file FILE  the admin API's token (default: found, see below)\n"
         "  --server PATH      the server's program or folder: its server.cfg names the\n"
         "                     admin port, its admin-token file holds the token\n"
         "  --trust-host       send the admin token to a --host that is not this machine\n"
         "                     (it goes in clear: without this, only to 127.0.0.1 or localhost)\n"
         "  --json             watch: one JSON object per line for each status change and\n"
         "                     chat line; clients, bans, events: the server's JSON\n"
         "  --force            pg: send a number outside 1 to 12 all the same\n"
         "  --yes              reset: do not ask\n"
         "  -h, --help         show this text\n"
         "\n"
         "The admin commands, web, reload and drain find the admin port (ADMIN_PORT: or METRICS_PORT:) and the\n"
         "token in this order: --port and --token-file; the server of --server; the\n"
         "package's /etc/pelvorin-server/server.cfg and admin-token; a pelvorin-server\n"
         "beside this program.\n";
}

}  // namespace monitor
