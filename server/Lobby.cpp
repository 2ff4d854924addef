#include "server/Lobby.h"

#include <cstdio>
#include <cstring>

#include "server/Admission.h"
#include "session/Formation.h"
#include "session/Relay.h"

namespace server {
namespace {

// Only the exact keep-alive counts; any other lobby message is read and dropped.
void NoteLobbyMessage(net::ClientConnection& slot) {
  if (std::strcmp(slot.message, "W") == 0) slot.lastActivityTick = platform::timeGetTime();
}

void PollLobbyClient(ServerState& state, net::ClientConnection& slot) {
  int result = slot.ReceiveMessage();
  if (result == -1) {
    DropLobbyClient(state, slot, "failed");
    return;
  }
  if (result >= 1) NoteLobbyMessage(slot);
  if (platform::ElapsedMs(platform::timeGetTime(), slot.lastActivityTick) > net::kIdleLimitMs) {
    DropLobbyClient(state, slot, "idle");
  }
}

// The newcomer is judged before it takes the slot: one turned away is closed
// at once and the listener stays, for whoever waits behind it.
void AcceptNewClient(ServerState& state, net::ClientConnection& slot) {
  SlotAdmission admission(state);
  if (slot.AcceptClient(&admission) != 1) {
    if (admission.refusal != Refusal::None) ReportRefusal(state, slot, admission.address, admission.refusal);
    return;
  }
  state.NumberClient(state.SlotIndex(slot));
  ++state.gatheringCount;
  if (state.gatheringCount == 2) state.gatherStartTick = platform::timeGetTime();
}

}  // namespace

// Read as it comes, like a player: a client that sends faster than the passes
// read would otherwise leave a backlog that keeps it in the lobby (its
// keep-alives still counting) for minutes after it has gone, and carries it
// into the next session.
void ReadLobbyArrivals(net::ClientConnection& slot) {
  for (int taken = 0; taken < session::kMaxMessagesPerTurn; ++taken) {
    if (slot.ReceiveMessage() < 1) return;
    NoteLobbyMessage(slot);
  }
}

void DropLobbyClient(ServerState& state, net::ClientConnection& slot, const char* cause) {
  if (state.observer != nullptr) state.observer->LobbyClientDropped(state.SlotIndex(slot), cause);
  slot.ResetConnection();
  --state.gatheringCount;
  ++state.lobbyClientsDropped;
}

void PollClientSlots(ServerState& state) {
  // After the wait the slots are out of the cache: ask for a few ahead, so
  // that a thousand idle slots cost one memory wait instead of a thousand.
  constexpr int kPrefetchAhead = 8;
  for (int k = 0; k < state.SlotCount(); ++k) {
    if (k + kPrefetchAhead < state.SlotCount()) __builtin_prefetch(&state.Slot(k + kPrefetchAhead));
    net::ClientConnection& slot = state.Slot(k);
    if (!slot.IsConnected()) {
      if (slot.MayHaveNewcomer()) AcceptNewClient(state, slot);
      continue;
    }
    ++state.connectedCount;
    if (state.seats[static_cast<std::size_t>(k)].session == nullptr) PollLobbyClient(state, slot);
  }
}

void SendCountdown(ServerState& state) {
  if (state.gatheringCount <= 1) return;
  // A negative gathering time counts as the large unsigned number it is, as
  // in the forming test.
  auto gatherTime = static_cast<std::uint32_t>(state.settings.GATHER_TIME);
  for (int k = 0; k < state.SlotCount(); ++k) {
    if (!state.InLobby(k)) continue;
    net::ClientConnection& slot = state.Slot(k);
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

void FormSessionFromLobby(ServerState& state) {
  state.gatheringCount -= session::FormSession(state);
  if (state.gatheringCount < 0) state.gatheringCount = 0;
}

}  // namespace server
