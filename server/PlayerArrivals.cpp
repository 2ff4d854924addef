#include "server/PlayerArrivals.h"

#include <algorithm>
#include <vector>

#include "server/Lobby.h"
#include "server/SessionWalk.h"
#include "session/Relay.h"

namespace server {
namespace {

// One turn of the client on the slot: a player's messages are judged and
// relayed, a lobby client's are read. A newcomer on a listener waits for the
// slot poll.
void SlotTurn(ServerState& state, std::uint32_t slot) {
  net::ClientConnection& client = state.Slot(static_cast<int>(slot));
  if (!client.IsConnected()) return;
  session::Seat seat = state.seats[slot];
  if (seat.session == nullptr) {
    ReadLobbyArrivals(client);
  } else if (session::RelayArrival(state, *seat.session, seat.player) == 0) {
    EndSessionBetweenPasses(state, *seat.session);
    return;
  }
  bool queued = std::find(state.relayBacklog.begin(), state.relayBacklog.end(), slot) != state.relayBacklog.end();
  if (client.IsConnected() && client.HasInputWaiting() && !queued) state.relayBacklog.push_back(slot);
}

}  // namespace

void ServeSlotReady(ServerState& state, std::uint32_t slot, unsigned events) {
  state.Slot(static_cast<int>(slot)).OnReady(events);
  SlotTurn(state, slot);
}

void ServeFailedSlotWrite(ServerState& state, std::uint32_t slot) {
  session::GameSession* game = state.seats[slot].session;
  if (game == nullptr) return;
  if (session::RemoveFailedPlayers(state, *game) == 0) {
    EndSessionBetweenPasses(state, *game);
  }
}

void ServeRelayBacklog(ServerState& state) {
  std::vector<std::uint32_t> due;
  due.swap(state.relayBacklog);
  for (std::uint32_t slot : due) SlotTurn(state, slot);
}

}  // namespace server
