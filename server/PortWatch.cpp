#include "server/PortWatch.h"

#include <string>

#include "platform/ErrorText.h"
#include "server/Notices.h"
#include "server/ServerState.h"

namespace server {
namespace {

// "Client slot 2 (port 8003)", "The monitor port 7999", "The reset port 8000".
std::string PortName(const ServerState& state, const net::ClientConnection& connection) {
  if (&connection == &state.monitorConnection) return "The monitor port " + std::to_string(connection.port);
  if (&connection == &state.resetConnection) return "The reset port " + std::to_string(connection.port);
  return "Client slot " + std::to_string(connection.port - state.settings.basePort) + " (port " +
         std::to_string(connection.port) + ")";
}

// Whether the port was said to be dead; false for a connection not watched here.
std::uint8_t* DeadFlag(ServerState& state, const net::ClientConnection& connection) {
  PortWatch& watch = state.portWatch;
  if (&connection == &state.monitorConnection) return &watch.monitorDead;
  if (&connection == &state.resetConnection) return &watch.resetDead;
  auto slot = static_cast<std::size_t>(connection.port - state.settings.basePort);
  if (watch.slotDead.size() != static_cast<std::size_t>(state.SlotCount())) {
    watch.slotDead.assign(static_cast<std::size_t>(state.SlotCount()), 0);
  }
  return slot < watch.slotDead.size() ? &watch.slotDead[slot] : nullptr;
}

void SayDead(ServerState& state, const net::ClientConnection& connection, int error) {
  state.portWatch.lastError = error;
  state.notices.Notify(NoticeLevel::Error, LogEvent::PortRetry, "%s cannot listen: %s; trying again every second.",
         PortName(state, connection).c_str(), SocketErrorText(error).c_str());
}

// A port that does not listen, tried again: its death or recovery said once.
void Retry(ServerState& state, net::ClientConnection& connection) {
  std::uint8_t* dead = DeadFlag(state, connection);
  if (dead == nullptr) return;
  connection.ResetConnection();  // listens again on its port, in its scope
  if (connection.IsListening()) {
    if (*dead) state.notices.Notify(NoticeLevel::Info, LogEvent::PortBack, "%s listens again.", PortName(state, connection).c_str());
    *dead = 0;
    return;
  }
  if (!*dead) SayDead(state, connection, platform::WSAGetLastError());
  *dead = 1;
}

}  // namespace

bool OpenWatchedPort(ServerState& state, net::ClientConnection& connection, int port, platform::BindScope scope) {
  if (connection.OpenListener(port, scope) == 1) return true;
  int error = platform::WSAGetLastError();
  if (std::uint8_t* dead = DeadFlag(state, connection)) *dead = 1;
  SayDead(state, connection, error);
  return false;
}

void WatchPorts(ServerState& state) {
  platform::Tick now = platform::timeGetTime();
  if (platform::ElapsedMs(now, state.portWatch.lastLookTick) < PortWatch::kRetryMs) return;
  state.portWatch.lastLookTick = now;
  for (int k = 0; k < state.SlotCount(); ++k) {
    net::ClientConnection& slot = state.Slot(k);
    // A slot closed for a drain is not dead: it must stay closed.
    if (!slot.IsConnected() && !slot.IsListening() && !slot.StaysClosed()) Retry(state, slot);
  }
  for (net::ClientConnection* port : {&state.monitorConnection, &state.resetConnection}) {
    if (!port->IsConnected() && !port->IsListening()) Retry(state, *port);
  }
}

int ListeningSlotCount(const ServerState& state) {
  int count = 0;
  for (int k = 0; k < state.SlotCount(); ++k) count += state.Slot(k).IsListening() ? 1 : 0;
  return count;
}

std::string SocketErrorText(int code) {
  char* text = nullptr;
  std::uint32_t length = platform::FormatMessageA(
      platform::kFormatMessageAllocateBuffer | platform::kFormatMessageFromSystem |
          platform::kFormatMessageArgumentArray,
      static_cast<std::uint32_t>(code), 0, &text);
  std::string found = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
  if (text != nullptr) platform::LocalFree(text);
  // The system's texts end in "\r\n", most of them after a full stop.
  while (!found.empty() && (found.back() == '\n' || found.back() == '\r' || found.back() == '.')) found.pop_back();
  return found;
}

}  // namespace server
