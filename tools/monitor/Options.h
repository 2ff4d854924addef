#pragma once
#include <string>

// The command line of pelvorin-monitor.
namespace monitor {

enum class Command { Watch, Pg, Reset, Clients, Kick, Ban, Unban, Bans, Events, Web, Health, Reload, Drain, Upgrade, Help };

struct Options {
  Command command = Command::Watch;
  std::string host = "127.0.0.1";
  int port = 0;  // after parsing: the given port or the command's default (0: found for the admin API)
  bool portGiven = false;
  bool hostGiven = false;
  int apiPort = 0;  // watch: the admin port for the counters; 0: found, when it can be
  bool json = false;
  bool yes = false;
  bool force = false;
  bool follow = false;
  std::string operand;  // pg's NUMBER, kick's SLOT, ban's and unban's ADDRESS, as typed
  std::string reason;
  bool reasonGiven = false;
  std::string kickAddress;  // kick only the client from this address; empty: whoever holds the slot
  unsigned long long kickId = 0;  // --id: kick the client of that id (the clients list's); 0: by its slot
  bool moderation = false;   // events: only kicks, bans, unbans and the clients a ban refused
  bool trustHost = false;    // --trust-host: the admin token may go to a --host that is not this machine
  long long banMinutes = 0;  // --for; 0: for good
  long long graceSeconds = -1;  // drain --grace; -1: the server's DRAIN_SECONDS
  std::string tokenFile;     // --token-file
  std::string serverPath;    // --server: a server binary or its folder
};

struct ParsedOptions {
  Options options;
  std::string error;       // empty when the command line is valid
  bool showUsage = true;   // false when the error line says all (pg out of range)
};

ParsedOptions ParseOptions(int argc, const char* const argv[]);
const char* UsageText();

inline constexpr int kMonitorPort = 7999;
inline constexpr int kResetPort = 8000;
// A session holds this many players at most; pg refuses more without --force.
inline constexpr int kMaxPlayersPerSession = 12;

// Whether the command talks to the admin API rather than a NUL-framed port.
bool UsesAdminApi(Command command);

}  // namespace monitor
