#include "server/Arrivals.h"

#include <algorithm>
#include <vector>

#include "server/AdminApi.h"
#include "session/Relay.h"
#include "session/SessionEnd.h"

namespace server {
namespace {

// Readiness reports taken from one wait.
constexpr int kReadyBatch = 256;

// One turn of the player on the slot, if a player sits there.
void RelayTurn(ServerState& state, std::uint32_t slot) {
  net::ClientConnection& client = state.Slot(static_cast<int>(slot));
  session::Seat seat = state.seats[slot];
  if (seat.session == nullptr || !client.IsConnected()) return;
  if (session::RelayArrival(state, *seat.session, seat.player) == 0) {
    session::EndSession(state, *seat.session);
    ++state.sessionsEndedBetweenPasses;
    return;
  }
  bool queued = std::find(state.relayBacklog.begin(), state.relayBacklog.end(), slot) != state.relayBacklog.end();
  if (client.IsConnected() && client.HasInputWaiting() && !queued) state.relayBacklog.push_back(slot);
}

// A scrape or an admin request is answered as soon as it is whole, from the
// server as it stands at that moment.
void ServeMetricsReady(ServerState& state, std::uint32_t token) {
  state.metricsPort.ServeReady(token);
  if (state.metricsPort.HasRequestsWaiting()) AnswerWaitingRequests(state);
}

void ServeReady(ServerState& state, std::uint32_t token) {
  if (MetricsPort::OwnsToken(token)) {
    ServeMetricsReady(state, token);
    return;
  }
  if (token < static_cast<std::uint32_t>(state.SlotCount())) {
    net::ClientConnection& slot = state.Slot(static_cast<int>(token));
    slot.MarkReadable();
    RelayTurn(state, token);
    // A listener or a lobby client waits for the pass, unwatched till then.
    slot.SyncWatch();
    return;
  }
  net::ClientConnection* port = token == kMonitorToken ? &state.monitorConnection
                                : token == kResetToken  ? &state.resetConnection
                                                        : nullptr;
  if (port == nullptr) return;  // the stop request: the caller looks at it
  port->MarkReadable();  // served by the pass
  port->SyncWatch();
}

void ServeBacklog(ServerState& state) {
  std::vector<std::uint32_t> due;
  due.swap(state.relayBacklog);
  for (std::uint32_t slot : due) {
    RelayTurn(state, slot);
    state.Slot(static_cast<int>(slot)).SyncWatch();
  }
}

// False when the wait failed, or the stop request came and may end it.
bool Relay(ServerState& state, std::uint32_t waitMs, bool stopEndsWait) {
  // Real time, also when a test drives the server's clock by hand.
  platform::Tick start = platform::SystemTick();
  std::uint32_t tokens[kReadyBatch];
  for (;;) {
    std::uint32_t elapsed = platform::ElapsedMs(platform::SystemTick(), start);
    std::uint32_t left = elapsed < waitMs ? waitMs - elapsed : 0;
    int ready = state.poller.Wait(state.relayBacklog.empty() ? left : 0, tokens, kReadyBatch);
    if (ready < 0) return false;
    for (int i = 0; i < ready; ++i) ServeReady(state, tokens[i]);
    ServeBacklog(state);
    if (stopEndsWait && state.stopEvent.IsSet()) return false;
    if (left == 0) return true;
  }
}

}  // namespace

bool RelayWhileWaiting(ServerState& state, std::uint32_t waitMs) { return Relay(state, waitMs, true); }

void RelayDuringPause(ServerState& state, std::uint32_t pauseMs) {
  if (pauseMs == 0) return;
  // A set stop event stays readable: out of the wait until the pause is over.
  platform::SocketHandle stop = state.stopEvent.WaitHandle();
  state.poller.Unwatch(stop);
  Relay(state, pauseMs, false);
  state.poller.Watch(stop, kStopToken);
}

}  // namespace server
