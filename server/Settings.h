#pragma once
#include <cstdint>
#include <cstdio>

#include "net/OutputQueue.h"

namespace server {

// The settings, named by their keys in server.cfg. basePort has no key.
struct ServerSettings {
  std::int32_t NUM_OF_CLIENTS = 10;
  std::int32_t CLIENTS_PER_GROUP = 4;
  std::int32_t GATHER_TIME = 90000;
  std::int32_t SLEEP_TIME = 0;
  std::int32_t OUTPUT_MESSAGES = 1;
  // Client slots one address may hold at once; 0 (or less): no limit.
  std::int32_t MAX_CLIENTS_PER_ADDRESS = 0;
  // The Prometheus metrics on 127.0.0.1, this port; 0 (or less): none.
  std::int32_t METRICS_PORT = 0;
  // Bytes that may wait for one client (or the monitor) that reads too
  // slowly; past it the client is let go. Below one message counts as one.
  std::int32_t SEND_QUEUE_LIMIT = net::kDefaultSendQueueLimit;
  std::int32_t basePort = 8001;
};

// The client table has room for this many slots (ports basePort to basePort + 999).
inline constexpr std::int32_t kMaxClientSlots = 1000;

enum class SettingsResult { Loaded, Missing, InvalidField };

// Why a load failed, as console mode prints it but without its line ends:
// the text a service writes to the event log instead.
struct SettingsFailure {
  char text[160] = {};  // "Invalid field: " and a word of up to 127 characters
};

// Reads fileName, a sequence of "KEY: value" words ending with END, into
// settings. Texts for the operator go to console; nullptr prints nothing.
// A failed load also fills failure, when given.
SettingsResult LoadSettings(ServerSettings& settings, const char* fileName, std::FILE* console,
                            SettingsFailure* failure = nullptr);

// Makes the folder of the running executable the working folder; a failure
// leaves the working folder as it was.
void ChangeToExecutableFolder();

}  // namespace server
