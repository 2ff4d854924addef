#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bans/BanList.h"
#include "net/ClientConnection.h"
#include "platform/Event.h"
#include "platform/Poller.h"
#include "platform/Tick.h"
#include "server/ControlRequests.h"
#include "server/Drain.h"
#include "server/Log.h"
#include "server/Notices.h"
#include "server/PassHistogram.h"
#include "server/PollTokens.h"
#include "server/PortWatch.h"
#include "server/RefusalLog.h"
#include "server/ServerObserver.h"
#include "session/SessionHost.h"
#include "settings/Settings.h"

namespace server {

// Everything the server owns, in one place: the sessions' part (the client
// slots, the sessions, the monitor, the console) and its own. The program has
// one (TheServer()); a test builds its own and drives it pass by pass. The
// admin plane beside it is no part of it: it is only told (observer).
struct ServerState : session::SessionHost {
  ServerState() : stopEvent(ownStopEvent), requests(ownRequests) {}
  // The program's server waits on the process's stop event and requests,
  // which outlive it.
  ServerState(platform::Event& processStopEvent, ControlRequests& processRequests)
      : stopEvent(processStopEvent), requests(processRequests) {}
  ~ServerState();  // ends the sessions first, then the operator connections
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  // What may wait for each client slot's client and for the monitor.
  void LimitSendQueues(int bytes);

  net::ClientConnection resetConnection;
  settings::ServerSettings settings;

  // The clients waiting in the lobby, kept by the lobby (Lobby.h) as they
  // come and go; the reset port, which disconnects everybody, empties it.
  std::int32_t gatheringCount = 0;
  // What the pass counted for its status line: the slots it found connected
  // and the sessions it gave a relay pass. The clients and sessions there are
  // now are asked of the slots and of the session list.
  std::int32_t connectedCount = 0;
  std::int32_t sessionCount = 0;
  platform::Tick gatherStartTick = 0;
  // Sessions ended between passes (EndSessionBetweenPasses); the next
  // session walk counts them as sessions it served, as it would have served them.
  std::int32_t sessionsEndedBetweenPasses = 0;
  // Clients turned away right after their accept by MAX_CLIENTS_PER_ADDRESS.
  std::uint64_t refusedAddressLimit = 0;
  // Clients turned away right after their accept because their address is banned.
  std::uint64_t refusedBanned = 0;
  // Lobby clients dropped as idle or failed.
  std::uint64_t lobbyClientsDropped = 0;
  // Each accepted client's number, by slot: counted from 1 and never given
  // twice, so that an operator who names one never reaches the next client
  // of the same slot.
  std::uint64_t lastClientId = 0;
  std::vector<std::uint64_t> clientIds;
  void NumberClient(int slot) {
    if (clientIds.size() != static_cast<std::size_t>(SlotCount())) clientIds.assign(static_cast<std::size_t>(SlotCount()), 0);
    clientIds[static_cast<std::size_t>(slot)] = ++lastClientId;
  }
  std::uint64_t ClientId(int slot) const {
    return static_cast<std::size_t>(slot) < clientIds.size() ? clientIds[static_cast<std::size_t>(slot)] : 0;
  }
  PassHistogram passDurations;
  // Lines for the operator: the console, or the journal as a service.
  Notices notices{*this};
  // The foreground mode's log, which the notices go to in that mode.
  Log log{*this};
  // server.cfg, read at start and again by a reload.
  std::string settingsFile = "server.cfg";
  // A drain under way: no new session, the running ones play on.
  DrainState drain;
  // Reports a service state to the service manager (platform/ServiceControl.h);
  // null outside service mode.
  int (*reportStatus)(std::uint32_t state, std::uint32_t exitCode, std::uint32_t waitHintMs) = nullptr;
  // Refusals said, and those folded into a line a minute.
  RefusalLog refusalLog;        // MAX_CLIENTS_PER_ADDRESS
  RefusalLog bannedRefusalLog;  // the ban list
  // Ports that could not be opened, tried again.
  PortWatch portWatch;
  double startTimeSeconds = 0;  // wall clock, when the ports opened
  std::string version;          // the program's, as the operator sees it
  // Clients whose turn ended at its bound with messages still waiting: they
  // get another turn before the loop waits again.
  std::vector<std::uint32_t> relayBacklog;

  // The bans in force, and the file that keeps them (empty: memory only).
  bans::BanList bans;
  std::string banFilePath;

  // Every socket the server waits on, and the stop request it waits for too.
  platform::Poller poller;
  // What the turn of the loop has gathered for the client slots, the monitor
  // and the reset port: sent at the end of the turn, one write per peer.
  net::PendingWrites pendingWrites;
  // The poll tokens of the writes of a flush that failed; kept between turns.
  std::vector<std::uint32_t> failedWrites;
  platform::Event ownStopEvent;
  platform::Event& stopEvent;
  // Reloads and stops that may drain, asked from another thread.
  ControlRequests ownRequests;
  ControlRequests& requests;

  // Who is told what happens (the admin plane); null: nobody. It goes
  // before this state does.
  ServerObserver* observer = nullptr;

  // Who asked for a hand-over to the program now installed at the server's
  // path; empty: nobody. Served between two passes.
  std::string handOverAskedBy;

  // The sessions' news, passed on to the observer.
  void SessionFormed(const session::GameSession& game) override;
  void PlayerRemoved(const session::GameSession& game, int player, session::RemovalCause cause) override;
  void ChatCopied(const session::GameSession& game, int player, const char* text) override;
  void LoadoutPriced(const session::GameSession& game, int player, std::int64_t cost) override;
};

// The program's one server.
ServerState& TheServer();

// A SIGUSR2 asks for a hand-over from a thread of its own: it only sets a
// flag, which the loop takes at its next look.
void AskForHandOverBySignal();
bool TakeSignalledHandOver();

// The stop event of the program's server. It is never destroyed, so that a
// Ctrl+C on the control thread can set it even while the process exits.
platform::Event& ProcessStopEvent();

}  // namespace server
