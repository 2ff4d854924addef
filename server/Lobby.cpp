#include "server/Lobby.h"

#include <cstdio>
#include <cstring>

#include "server/RefusalLog.h"

namespace server {
namespace {

bool InLobby(const net::ClientConnection& slot) { return slot.IsConnected() && slot.sessionStamp == 0; }

void DropLobbyClient(ServerState& state, net::ClientConnection& slot) {
  slot.ResetConnection();
  --state.gatheringCount;
  ++state.lobbyClientsDropped;
}

void PollLobbyClient(ServerState& state, net::ClientConnection& slot) {
  int result = slot.ReceiveMessage();
  if (result == -1) {
    DropLobbyClient(state, slot);
    return;
  }
  if (result >= 1 && std::strcmp(slot.message, "W") == 0) slot.lastActivityTick = platform::timeGetTime();
  if (platform::ElapsedMs(platform::timeGetTime(), slot.lastActivityTick) > net::kIdleLimitMs) {
    DropLobbyClient(state, slot);
  }
}

// True when the new client's address already holds as many other slots as
// one address may.
bool HoldsTooManySlots(ServerState& state, const net::ClientConnection& newcomer) {
  std::int32_t limit = state.settings.MAX_CLIENTS_PER_ADDRESS;
  if (limit <= 0) return false;
  std::int32_t held = 0;
  for (int k = 0; k < state.SlotCount(); ++k) {
    const net::ClientConnection& slot = state.Slot(k);
    if (&slot != &newcomer && slot.IsConnected() && slot.PeerAddress() == newcomer.PeerAddress()) ++held;
  }
  return held >= limit;
}

void RefuseClient(ServerState& state, net::ClientConnection& slot) {
  NoteRefusal(state, slot.port, slot.PeerAddress());
  // The port listens again at once, for somebody else.
  slot.ResetConnection();
  ++state.refusedConnections;
}

void AcceptNewClient(ServerState& state, net::ClientConnection& slot) {
  if (slot.AcceptClient() != 1) return;
  if (HoldsTooManySlots(state, slot)) {
    RefuseClient(state, slot);
    return;
  }
  ++state.gatheringCount;
  if (state.gatheringCount == 2) state.gatherStartTick = platform::timeGetTime();
}

}  // namespace

void PollClientSlots(ServerState& state) {
  // After the wait the slots are out of the cache: ask for a few ahead, so
  // that a thousand idle slots cost one memory wait instead of a thousand.
  constexpr int kPrefetchAhead = 8;
  for (int k = 0; k < state.SlotCount(); ++k) {
    if (k + kPrefetchAhead < state.SlotCount()) __builtin_prefetch(&state.Slot(k + kPrefetchAhead));
    net::ClientConnection& slot = state.Slot(k);
    if (!slot.IsConnected()) {
      AcceptNewClient(state, slot);
      continue;
    }
    ++state.connectedCount;
    // Whatever did not go out whole last pass goes first.
    slot.FinishPendingSend();
    if (slot.sessionStamp == 0) PollLobbyClient(state, slot);
  }
}

void SendCountdown(ServerState& state) {
  if (state.gatheringCount <= 1) return;
  // A negative gathering time counts as the large unsigned number it is, as
  // in the forming test.
  auto gatherTime = static_cast<std::uint32_t>(state.settings.GATHER_TIME);
  for (int k = 0; k < state.SlotCount(); ++k) {
    net::ClientConnection& slot = state.Slot(k);
    if (!InLobby(slot)) continue;
    std::uint32_t elapsed = platform::ElapsedMs(platform::timeGetTime(), state.gatherStartTick);
    if (elapsed <= kCountdownStartMs || elapsed >= kCountdownEndMs) continue;
    // In the pass where the time has run out the session forms right after
    // this step: say 0 rather than a wrapped number.
    std::uint32_t left = elapsed < gatherTime ? gatherTime - elapsed : 0;
    char text[24];
    std::snprintf(text, sizeof text, "TTG%u", left / 1000);
    slot.SendMessage(text);
  }
}

bool ShouldFormSession(const ServerState& state) {
  if (state.gatheringCount >= state.settings.CLIENTS_PER_GROUP) return true;
  std::uint32_t elapsed = platform::ElapsedMs(platform::timeGetTime(), state.gatherStartTick);
  return elapsed > static_cast<std::uint32_t>(state.settings.GATHER_TIME) && state.gatheringCount > 1;
}

}  // namespace server
