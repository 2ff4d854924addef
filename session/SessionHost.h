#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "net/ClientConnection.h"
#include "session/ConsoleOutput.h"
#include "session/SessionList.h"

namespace session {

// Where a client slot's player sits: its session and player number, or no
// session at all (the slot listens, or its client waits in the lobby).
struct Seat {
  GameSession* session = nullptr;
  int player = -1;
};

// Why a player left its session, as the metrics tell removals apart.
// Slow: its output queue passed SEND_QUEUE_LIMIT. Kicked: by the operator.
enum class RemovalCause { Idle, Failed, Outdated, Reset, Slow, Kicked };
inline constexpr int kRemovalCauseCount = 6;
// As the metrics and the admin API name them.
inline constexpr const char* kRemovalCauseNames[kRemovalCauseCount] = {"idle",  "failed", "outdated",
                                                                        "reset", "slow",   "kicked"};

// What the sessions have done since start-up, for the metrics.
struct SessionCounters {
  std::uint64_t sessionsFormed = 0;
  // A relayed message counts once, whatever the number of its receivers.
  std::uint64_t messagesRelayed = 0;
  std::uint64_t bytesRelayed = 0;  // its NUL included, as on the wire
  // One per receiver that a relayed message went to whole.
  std::uint64_t deliveries = 0;
  std::uint64_t playersRemoved[kRemovalCauseCount] = {};

  void CountRemoval(RemovalCause cause, std::uint64_t players = 1) { playersRemoved[static_cast<int>(cause)] += players; }
  bool operator==(const SessionCounters&) const = default;
};

// The part of the server that sessions work in: the client slots their
// players sit on, the running sessions, the operator's monitor that gets the
// chat copies, and the console. The server owns it and everything else.
struct SessionHost {
  virtual ~SessionHost() = default;

  // What the sessions tell their host as it happens (the server keeps it for
  // the operator). A removal is told before the player's connection closes.
  virtual void SessionFormed(const GameSession&) {}
  virtual void PlayerRemoved(const GameSession&, int /*player*/, RemovalCause) {}
  virtual void ChatCopied(const GameSession&, int /*player*/, const char* /*text*/) {}
  virtual void LoadoutPriced(const GameSession&, int /*player*/, std::int64_t /*cost*/) {}

  // Slot k listens on basePort + k. Created once at start-up, only ever reset;
  // side by side, since every pass looks at each of them.
  std::unique_ptr<net::ClientConnection[]> clientTable;
  int slotCount = 0;
  // seats[k]: where the player on slot k sits. The one record of who belongs
  // to which session, kept by forming sessions, dropping players and
  // destroying sessions; a slot's session stamp is read from it.
  std::vector<Seat> seats;

  net::ClientConnection monitorConnection;
  SessionList sessionList;

  SessionCounters counters;

  // Flips with every in-game message, across all sessions; picks the download
  // address of the next outdated-client notice.
  std::int32_t noticeToggle = 0;
  // OUTPUT_MESSAGES as read at start-up: whether chat is copied at all.
  bool copyChat = true;

  // Where the console texts go (statistics, settings errors, prices, chat).
  std::FILE* console = stdout;
  // Whether those texts are printed at all (console mode).
  bool consoleOutput = false;
  // Writes them; in the program, on a thread of its own (ConsoleOutput.h).
  ConsoleWriter consoleWriter;

  // Makes `count` client slots, none of them open yet, each with its seat.
  void CreateSlots(int count) {
    slotCount = count > 0 ? count : 0;
    clientTable = std::make_unique<net::ClientConnection[]>(static_cast<std::size_t>(slotCount));
    seats.assign(static_cast<std::size_t>(slotCount), Seat{});
  }
  net::ClientConnection& Slot(int index) { return clientTable[static_cast<std::size_t>(index)]; }
  // 0 while slot k's client waits in the lobby (or nobody is there), else
  // the createdTick of its session.
  platform::Tick SessionStamp(int index) const {
    const GameSession* game = seats[static_cast<std::size_t>(index)].session;
    return game != nullptr ? game->createdTick : 0;
  }
  bool InLobby(int index) const {
    return Slot(index).IsConnected() && seats[static_cast<std::size_t>(index)].session == nullptr;
  }
  const net::ClientConnection& Slot(int index) const { return clientTable[static_cast<std::size_t>(index)]; }
  // The slot number of one of the client slots' connections.
  int SlotIndex(const net::ClientConnection& slot) const { return static_cast<int>(&slot - clientTable.get()); }
  int SlotCount() const { return slotCount; }
  // The clients connected now, in the lobby or playing: asked of the slots
  // themselves, which alone know.
  int ClientsConnected() const {
    int connected = 0;
    for (int k = 0; k < slotCount; ++k) connected += Slot(k).IsConnected() ? 1 : 0;
    return connected;
  }
  std::FILE* ConsoleOrNull() const { return consoleOutput ? console : nullptr; }
  // A line for the console (its line end is added); nothing outside console mode.
  void PrintLine(const char* text) {
    if (consoleOutput) consoleWriter.Write(console, ConsoleText::Line, text, true);
  }
  // The statistics block of a pass, whole; nothing outside console mode.
  void PrintStatistics(const char* block) {
    if (consoleOutput) consoleWriter.Write(console, ConsoleText::Statistics, block, false);
  }
  void FlushConsole() { consoleWriter.Flush(console); }
};

}  // namespace session
