#include "server/Drain.h"

#include <string>

#include "platform/ServiceControl.h"
#include "server/Lobby.h"
#include "server/ServerState.h"

namespace server {
namespace {

std::uint32_t MsLeft(const ServerState& state) {
  std::uint32_t elapsed = platform::ElapsedMs(platform::timeGetTime(), state.drain.graceStart);
  return elapsed < state.drain.graceMs ? state.drain.graceMs - elapsed : 0;
}

std::string HowLong(const ServerState& state) {
  if (!state.drain.limited) return "until they end";
  return "for up to " + std::to_string((MsLeft(state) + 999) / 1000) + " s";
}

// Nothing new comes in: the free slots close now, the taken ones as their
// clients leave, and the lobby is let go.
int CloseTheDoors(ServerState& state) {
  int lobby = 0;
  for (int k = 0; k < state.SlotCount(); ++k) {
    bool inLobby = state.InLobby(k);
    state.Slot(k).StopListening();
    if (!inLobby) continue;
    DropLobbyClient(state, state.Slot(k), "drain");
    ++lobby;
  }
  return lobby;
}

}  // namespace

void StartDrain(ServerState& state, std::int64_t graceSeconds, const char* by) {
  DrainState& drain = state.drain;
  bool started = !drain.active;
  int lobby = 0;
  if (started) {
    drain.active = true;
    drain.by = by;
    lobby = CloseTheDoors(state);
  }
  drain.graceStart = platform::timeGetTime();
  drain.limited = graceSeconds >= 0;
  drain.graceMs = drain.limited ? static_cast<std::uint32_t>(graceSeconds) * 1000u : 0;
  std::int64_t sessions = state.sessionList.Size();
  drain.sessionsSaid = sessions;
  std::vector<LogField> fields{{"by", by}, {"sessions", sessions}};
  if (drain.limited) fields.emplace_back("grace_seconds", graceSeconds);
  std::string text = std::string(by) + ": ";
  if (started) {
    fields.emplace_back("lobby_clients_let_go", lobby);
    text += "draining: the free client slots stop listening, " + std::to_string(lobby) +
            " lobby clients were let go and no session forms; " + std::to_string(sessions) +
            " sessions play on " + HowLong(state) + ", then the server stops.";
  } else {
    text += "the drain goes on with a new limit: " + std::to_string(sessions) + " sessions play on " +
            HowLong(state) + ".";
  }
  state.notices.Tell(NoticeLevel::Warning, LogEvent::Drain, text, fields);
}

void AskedToStop(ServerState& state, const char* by) {
  std::int32_t seconds = state.settings.DRAIN_SECONDS;
  if (seconds <= 0) {
    StopLoop(state, by);
    return;
  }
  if (!state.drain.active || !state.drain.limited || MsLeft(state) > static_cast<std::uint32_t>(seconds) * 1000u) {
    StartDrain(state, seconds, by);
  } else {
    state.notices.Notify(NoticeLevel::Info, LogEvent::DrainUnchanged, "%s: already draining, %u s left.", by, (MsLeft(state) + 999) / 1000);
  }
  // A service manager that asked for the stop is told how long to wait.
  if (state.reportStatus != nullptr) {
    state.reportStatus(platform::kServiceStopPending, 0, MsLeft(state) + kDrainStopMarginMs);
  }
}

void WatchDrain(ServerState& state) {
  DrainState& drain = state.drain;
  if (!drain.active) return;
  std::int64_t sessions = state.sessionList.Size();
  if (sessions == 0) {
    state.notices.Tell(NoticeLevel::Info, LogEvent::Drained, "Drained: every session has ended; the server stops.",
                       {{"sessions", std::int64_t{0}}});
    StopLoop(state, "drained");
    return;
  }
  if (drain.limited && MsLeft(state) == 0) {
    std::int64_t players = state.ClientsConnected();
    state.notices.Tell(NoticeLevel::Warning, LogEvent::DrainOver,
                       "The drain's time is over: " + std::to_string(sessions) + " sessions end and " +
                           std::to_string(players) + " players are disconnected; the server stops.",
                       {{"sessions", sessions}, {"players", players}});
    StopLoop(state, "drain time over");
    return;
  }
  if (sessions == drain.sessionsSaid) return;
  drain.sessionsSaid = sessions;
  state.notices.Tell(NoticeLevel::Info, LogEvent::Draining,
                     "Draining: " + std::to_string(sessions) + " sessions left, " + HowLong(state) + ".",
                     {{"sessions", sessions}});
}

DrainView Draining(const ServerState& state) {
  DrainView view;
  view.active = state.drain.active;
  view.limited = state.drain.active && state.drain.limited;
  if (view.limited) view.secondsLeft = (MsLeft(state) + 999) / 1000;
  return view;
}

void StopLoop(ServerState& state, const char* cause) {
  state.requests.NoteStopCause(cause);
  state.stopEvent.Set();
}

}  // namespace server
