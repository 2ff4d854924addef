#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "net/ClientConnection.h"
#include "session/SessionList.h"

namespace session {

// Where a client slot's player sits: its session and player number, or no
// session at all.
struct Seat {
  GameSession* session = nullptr;
  int player = -1;
};

// The part of the server that sessions work in: the client slots their
// players sit on, the running sessions, the operator's monitor that gets the
// chat copies, and the console. The server owns it and everything else.
struct SessionHost {
  // Slot k listens on basePort + k. Created once at start-up, only ever reset.
  std::vector<std::unique_ptr<net::ClientConnection>> clientTable;
  // seats[k]: where the player on slot k sits; kept by forming, dropping
  // and ending sessions.
  std::vector<Seat> seats;

  net::ClientConnection monitorConnection;
  SessionList sessionList;

  // Flips with every in-game message, across all sessions; picks the download
  // address of the next outdated-client notice.
  std::int32_t noticeToggle = 0;
  // OUTPUT_MESSAGES as read at start-up: whether chat is copied at all.
  bool copyChat = true;

  // Where the console texts go (statistics, settings errors, prices, chat).
  std::FILE* console = stdout;
  // Whether those texts are printed at all (console mode).
  bool consoleOutput = false;

  net::ClientConnection& Slot(int index) { return *clientTable[static_cast<size_t>(index)]; }
  int SlotCount() const { return static_cast<int>(clientTable.size()); }
  std::FILE* ConsoleOrNull() const { return consoleOutput ? console : nullptr; }
};

}  // namespace session
