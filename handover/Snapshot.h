#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/ClientConnection.h"
#include "server/PassHistogram.h"
#include "session/SessionHost.h"
#include "settings/Settings.h"

namespace handover {

// The snapshot's format. A reader refuses any other: a change that an older
// reader could not step over (a field whose absence it would misread) takes
// a new number; a new section or a field added at the end of a record does
// not. Each record's fields are listed once, for the writer and the reader
// alike, in SnapshotFields.h.
#ifndef PELVORIN_SNAPSHOT_FORMAT
#define PELVORIN_SNAPSHOT_FORMAT 1
#endif
inline constexpr std::uint32_t kSnapshotFormat = PELVORIN_SNAPSHOT_FORMAT;

// One player's place in a carried session.
struct CarriedPlayer {
  std::int32_t clientIndex = 0;
  bool active = false;
  std::int32_t version = 0;
  bool toBeDropped = false;
  std::string name;  // at most kNameSize - 1 bytes, no NUL
};

struct CarriedSession {
  platform::Tick createdTick = 0;  // its stamp and seed: a value, not a timer
  std::int32_t activeCount = 0;
  std::int32_t turnOwner = -1;
  std::uint64_t number = 0;
  std::uint64_t messagesRelayed = 0;
  std::vector<CarriedPlayer> players;  // playerCount of them
};

// The loop's state as the old process leaves it at a pass boundary, in a form
// that owns nothing of the process: sockets as their descriptor numbers,
// timers as the time since they were set.
struct Snapshot {
  // Who wrote it, and when by its clock.
  std::string writerVersion;
  std::int64_t writerPid = 0;
  platform::Tick writtenTick = 0;

  settings::ServerSettings settings;  // CLIENTS_PER_GROUP as the monitor left it

  std::int32_t gatheringCount = 0;
  std::int32_t connectedCount = 0;
  std::int32_t sessionCount = 0;
  std::int32_t sessionsEndedBetweenPasses = 0;
  std::int32_t noticeToggle = 0;
  std::uint32_t gatherAgeMs = 0;
  std::uint64_t refusedAddressLimit = 0;
  std::uint64_t refusedBanned = 0;
  std::uint64_t lobbyClientsDropped = 0;
  session::SessionCounters counters;
  server::PassHistogram passDurations;
  double startTimeSeconds = 0;
  std::uint64_t consoleDroppedBlocks = 0;
  std::uint64_t consoleDroppedLines = 0;
  // The clients' ids: the last one given, and each slot's (0: none yet).
  std::uint64_t lastClientId = 0;
  std::vector<std::uint64_t> clientIds;

  std::vector<net::CarriedConnection> slots;
  net::CarriedConnection monitor;
  net::CarriedConnection reset;

  std::vector<CarriedSession> sessions;  // oldest first

  std::vector<std::uint8_t> slotDead;  // ports said not to listen
  bool monitorDead = false;
  bool resetDead = false;
  std::uint32_t portLookAgeMs = 0;
  std::int32_t portLastError = 0;

  // The observer's own state (the admin plane's), as it wrote it, in a
  // section of its own, and the sockets it keeps (its listener).
  std::string observer;
  std::vector<platform::SocketHandle> observerSockets;
};

std::string WriteSnapshot(const Snapshot& snapshot);

// Reads and checks a snapshot: false, with why, for anything this program did
// not write or cannot take over (an unknown format, a section it must know
// and does not, a length past the end, a count or a reference out of range,
// two things claiming one socket).
bool ReadSnapshot(std::string_view bytes, Snapshot& snapshot, std::string& why);

// Every socket the snapshot carries, in no particular order.
std::vector<platform::SocketHandle> CarriedSockets(const Snapshot& snapshot);

}  // namespace handover
