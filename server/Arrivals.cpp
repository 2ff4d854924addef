#include "server/Arrivals.h"

#include "platform/Clock.h"
#include "server/ControlDispatch.h"
#include "server/OperatorArrivals.h"
#include "server/PlayerArrivals.h"

namespace server {
namespace {

// Readiness reports taken from one wait.
constexpr int kReadyBatch = 256;

// Hands one readiness to the part of the server that owns the socket.
void ServeReady(ServerState& state, const platform::Readiness& ready) {
  std::uint32_t token = ready.token;
  switch (OwnerOf(token)) {
    case TokenOwner::Slot:
      if (token < static_cast<std::uint32_t>(state.SlotCount())) ServeSlotReady(state, token, ready.events);
      break;
    case TokenOwner::Monitor:
    case TokenOwner::ResetPort:
      ServeOperatorPortReady(state, token, ready.events);
      break;
    case TokenOwner::Stop:
      // The caller looks at the stop request itself; anything else is dropped.
      state.stopEvent.DiscardStrayWakeups();
      break;
    case TokenOwner::Requests:
      ServeControlRequests(state);  // a reload or a drain, between passes
      break;
    case TokenOwner::Observer:
      if (state.observer != nullptr) state.observer->ServeReady(token, ready.events);
      break;
    case TokenOwner::Nobody:
      break;
  }
}

// A write that failed at the flush, told to the part of the server that owns
// the connection.
void ServeFailedWrite(ServerState& state, std::uint32_t token) {
  switch (OwnerOf(token)) {
    case TokenOwner::Slot:
      if (token < static_cast<std::uint32_t>(state.SlotCount())) ServeFailedSlotWrite(state, token);
      break;
    case TokenOwner::Monitor:
    case TokenOwner::ResetPort:
      ServeFailedOperatorWrite(state, token);
      break;
    default:
      break;  // nobody else writes through the turn's batch
  }
}

// A wait that found this many sockets ready finds the loop busy: what came
// while it served them joins the same flush, so that a recipient gets more
// in one write and the kernel fewer segments. Never longer than the bound,
// nor for more looks; an idle loop never waits for company.
constexpr int kBusyTurn = 2;
constexpr std::uint64_t kGatherMicroseconds = 200;
constexpr int kMaxGatherLooks = 8;

void GatherWhileBusy(ServerState& state, platform::Readiness* ready) {
  std::uint64_t began = platform::MonotonicMicroseconds();
  for (int look = 0; look < kMaxGatherLooks; ++look) {
    int count = state.poller.Wait(0, ready, kReadyBatch);
    if (count <= 0) return;
    for (int i = 0; i < count; ++i) ServeReady(state, ready[i]);
    if (count < kBusyTurn || platform::MonotonicMicroseconds() - began >= kGatherMicroseconds) return;
  }
}

// False when the wait failed, or the stop request came and may end it.
bool Relay(ServerState& state, std::uint32_t waitMs, bool stopEndsWait) {
  // Real time, also when a test drives the server's clock by hand.
  platform::Tick start = platform::SystemTick();
  platform::Readiness ready[kReadyBatch];
  for (;;) {
    std::uint32_t elapsed = platform::ElapsedMs(platform::SystemTick(), start);
    std::uint32_t left = elapsed < waitMs ? waitMs - elapsed : 0;
    std::uint32_t timeout = state.relayBacklog.empty() ? left : 0;
    int count = state.poller.Wait(timeout, ready, kReadyBatch);
    if (count < 0) return false;
    for (int i = 0; i < count; ++i) ServeReady(state, ready[i]);
    if (count >= kBusyTurn) GatherWhileBusy(state, ready);
    ServeRelayBacklog(state);
    SendTurnOutput(state);
    if (stopEndsWait && state.stopEvent.IsSet()) return false;
    // A wait that ran out found nothing: one more look would find nothing
    // either, and an idle server would pay a system call for it on every pass.
    bool ranOut = count == 0 && timeout > 0 && platform::ElapsedMs(platform::SystemTick(), start) >= waitMs;
    if (left == 0 || ranOut) return true;
  }
}

}  // namespace

void SendTurnOutput(ServerState& state) {
  // A round after the first only carries the news of removals, and a removed
  // player is never written to again: there are as many rounds as failures,
  // at most.
  while (!state.pendingWrites.IsEmpty()) {
    state.failedWrites.clear();
    state.pendingWrites.Flush(state.poller, state.failedWrites);
    for (std::uint32_t token : state.failedWrites) ServeFailedWrite(state, token);
  }
}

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
