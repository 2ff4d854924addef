#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "net/ClientConnection.h"
#include "platform/Sockets.h"
#include "platform/Tick.h"

namespace server {

struct ServerState;

// The ports that the server keeps listening on, the client slots and the two
// operator ports. One that cannot be opened is named, with the system's
// reason, and tried again about once a second until it opens; its recovery is
// said once. A slot whose port another program took while a client held it is
// found the same way, when it cannot listen again after the client leaves.
struct PortWatch {
  static constexpr std::uint32_t kRetryMs = 1000;

  std::vector<std::uint8_t> slotDead;  // 1: said to be dead, by slot
  std::uint8_t monitorDead = 0;
  std::uint8_t resetDead = 0;
  platform::Tick lastLookTick = 0;
  // The system's code of the last port that could not be opened.
  int lastError = 0;

  bool operator==(const PortWatch&) const = default;
};

// Opens the connection's listener; a failure is named and the port is tried
// again by WatchPorts. True when it listens.
bool OpenWatchedPort(ServerState& state, net::ClientConnection& connection, int port, platform::BindScope scope);

// Once a pass: about once a second, every port that does not listen is tried again.
void WatchPorts(ServerState& state);

// Slots whose port listens now (neither connected nor dead).
int ListeningSlotCount(const ServerState& state);

// The system's text for a socket error code, without its line end.
std::string SocketErrorText(int code);

}  // namespace server
