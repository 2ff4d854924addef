#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "net/OutputQueue.h"

namespace settings {

// The settings, named by their keys in server.cfg. basePort has no key.
struct ServerSettings {
  std::int32_t NUM_OF_CLIENTS = 10;
  std::int32_t CLIENTS_PER_GROUP = 4;
  std::int32_t GATHER_TIME = 90000;
  std::int32_t SLEEP_TIME = 0;
  std::int32_t OUTPUT_MESSAGES = 1;
  // Client slots one address may hold at once; 0 (or less): no limit.
  std::int32_t MAX_CLIENTS_PER_ADDRESS = 0;
  // The Prometheus metrics and the admin API on 127.0.0.1, this port (key
  // METRICS_PORT: or ADMIN_PORT:); 0 (or less): none.
  std::int32_t METRICS_PORT = 0;
  // The dotted IPv4 address the client slots listen on; empty: every address.
  std::string LISTEN_ADDRESS;
  // Bytes that may wait for one client (or the monitor) that reads too
  // slowly; past it the client is let go. Below one message counts as one.
  std::int32_t SEND_QUEUE_LIMIT = net::kDefaultSendQueueLimit;
  // Where the bans are kept; empty: bans.txt in the state folder.
  std::string BAN_FILE;
  // The file holding the admin API's token; empty: one is made at start.
  std::string ADMIN_TOKEN_FILE;
  // Seconds a stop request (SIGTERM, the service's stop) lets running
  // sessions play on while nothing new starts; 0: the stop ends them at once.
  std::int32_t DRAIN_SECONDS = 0;
  std::int32_t basePort = 8001;

  bool operator==(const ServerSettings&) const = default;
};

// The client table has room for this many slots (ports basePort to basePort + 999).
inline constexpr std::int32_t kMaxClientSlots = 1000;
// The longest drain: a week, far inside what the loop's 32-bit ticks can time.
inline constexpr std::int32_t kMaxDrainSeconds = 7 * 24 * 60 * 60;

enum class SettingsResult { Loaded, Missing, InvalidField };

// Why a load failed, as console mode prints it but without its line ends:
// the text a service writes to the event log instead.
struct SettingsFailure {
  char text[160] = {};  // "Invalid field: " and a word of up to 127 characters
  int line = 0;         // where the offending word starts; 0 for a missing file
};

// What a person needs beside the standard-output texts: the file's full path,
// the line, and what to write instead. Console mode prints it on standard
// error, a service writes it to the journal.
struct SettingsNotes {
  std::string path;                   // the full path of the file looked at
  std::string failure;                // why the load failed (its first error); empty when it loaded
  // Every error, the first being `failure`: after an error the reading goes
  // on at the next line, so that one look at the file finds them all.
  std::vector<std::string> errors;
  std::vector<std::string> warnings;  // values the server will not use as written, text after END
  // By key of the table (SettingKeysBegin()): the line of its last value; 0
  // when the file does not give it, and the built-in value holds.
  std::vector<int> keyLines;
};

// One key of server.cfg: a number, or a text (one word, such as a path).
struct SettingKey {
  const char* key;  // with its colon, as written in the file
  std::int32_t ServerSettings::*number = nullptr;
  std::string ServerSettings::*text = nullptr;
};

// Every key server.cfg may hold, in the order the documentation lists them.
const SettingKey* FindSettingKey(const char* key);
const SettingKey* SettingKeysBegin();
const SettingKey* SettingKeysEnd();

// Reads fileName, a sequence of "KEY: value" words ending with END, into
// settings. Texts for the operator go to console; nullptr prints nothing.
// A failed load also fills failure, and notes explain, when given.
SettingsResult LoadSettings(ServerSettings& settings, const char* fileName, std::FILE* console,
                            SettingsFailure* failure = nullptr, SettingsNotes* notes = nullptr);

// The highest port number; a port setting above it (or at 0) opens nothing.
inline constexpr std::int32_t kHighestPort = 65535;

// Makes the folder of the running executable the working folder; a failure
// leaves the working folder as it was.
void ChangeToExecutableFolder();

}  // namespace settings
