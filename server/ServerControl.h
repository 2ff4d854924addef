#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bans/BanList.h"
#include "net/Address.h"
#include "net/ClientConnection.h"
#include "server/Notices.h"
#include "server/PassHistogram.h"
#include "server/ServerObserver.h"
#include "session/SessionHost.h"
#include "settings/Settings.h"

namespace server {

struct ServerState;

// A client slot as the operator sees it.
struct SlotView {
  int slot = 0;
  int port = 0;
  bool connected = false;
  std::uint32_t address = 0;                      // its client's, when connected
  const session::GameSession* session = nullptr;  // null: in the lobby, or nobody there
  int player = -1;
  const net::TrafficCounters* traffic = nullptr;  // since its client's accept
};

// What the metrics and the status count.
struct ServerCounters {
  PassCounts lastPass;  // as the status line of the last pass showed them
  // As they stand now: a request may come between two passes.
  std::uint64_t slots = 0;
  std::uint64_t slotsListening = 0;
  std::uint64_t clientsConnected = 0;
  std::uint64_t lobbyClients = 0;
  std::uint64_t sessionsRunning = 0;
  std::int32_t playersPerSession = 0;  // CLIENTS_PER_GROUP, as the monitor may have set it
  session::SessionCounters sessions;
  std::uint64_t lobbyClientsDropped = 0;
  std::uint64_t refusedAddressLimit = 0;
  std::uint64_t refusedBanned = 0;
  std::uint64_t consoleDroppedBlocks = 0;
  std::uint64_t consoleDroppedLines = 0;
  PassHistogram passDurations;
  double startTimeSeconds = 0;  // wall clock, when the ports opened
};

// Who the client on a slot was, as a kick found it.
struct KickedClient {
  int slot = 0;
  std::uint32_t address = 0;
  bool playing = false;
  std::uint64_t session = 0;  // its session's number, when playing
  int player = -1;
};

enum class UnbanResult { Lifted, NotBanned, NotSaved };

// The one way the operator plane acts on the loop: it reads the slots, the
// sessions and the counters, and it kicks and bans. It never reaches into
// the loop's state otherwise. A handle: copies act on the same server.
class ServerControl {
 public:
  explicit ServerControl(ServerState& state) : state_(&state) {}

  // The observer the loop tells from now on; null: nobody.
  void Attach(ServerObserver* observer) const;
  Notices& notices() const;

  const settings::ServerSettings& Settings() const;
  int SlotCount() const;
  SlotView Slot(int slot) const;
  // Every slot with a client connected, in slot order.
  void ForEachClient(const std::function<void(const SlotView&)>& visit) const;
  // The running sessions, oldest first (follow `next`); null when none runs.
  const session::GameSession* FirstSession() const;
  ServerCounters Counters() const;
  const bans::BanList& Bans() const;

  // Removes the connected client on `slot`: a player leaves its session as a
  // failed one does (the others hear "KIL" and a new "RND", and a session
  // left with fewer than two ends), a lobby client is dropped. Told to the
  // operator with who asked for it (`by`) and why.
  KickedClient Kick(int slot, std::string_view reason, const char* by) const;
  // Written to the ban file first, and only when that worked put in force
  // and every client of the range disconnected at once. False with why in
  // error, and nothing changed.
  bool Ban(bans::Ban ban, const char* by, std::vector<KickedClient>& kicked, std::string& error) const;
  UnbanResult Unban(const net::AddressRange& range, const char* by, std::string& error) const;

 private:
  ServerState* state_;
};

}  // namespace server
