#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "net/ClientConnection.h"
#include "platform/Event.h"
#include "platform/Tick.h"
#include "server/Settings.h"
#include "session/SessionList.h"

namespace server {

// Everything the server owns, in one place. The program has one (TheServer());
// a test builds its own and drives it pass by pass.
struct ServerState {
  ServerState() = default;
  ~ServerState();  // ends the sessions first, then the operator connections
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  net::ClientConnection monitorConnection;
  net::ClientConnection resetConnection;
  session::SessionList sessionList;

  ServerSettings settings;
  // Slot k listens on basePort + k. Created once at start-up, only ever reset.
  std::vector<std::unique_ptr<net::ClientConnection>> clientTable;

  std::int32_t gatheringCount = 0;  // clients waiting in the lobby
  std::int32_t connectedCount = 0;  // slots found connected in this pass
  std::int32_t sessionCount = 0;    // sessions given a relay pass in this pass
  platform::Tick gatherStartTick = 0;

  platform::Event stopEvent;

  // Flips with every in-game message, across all sessions; picks the download
  // address of the next outdated-client notice.
  std::int32_t noticeToggle = 0;

  // Where the console texts go (statistics, settings errors, prices, chat).
  std::FILE* console = stdout;
  // Whether those texts are printed at all (console mode).
  bool consoleOutput = false;

  net::ClientConnection& Slot(int index) { return *clientTable[static_cast<size_t>(index)]; }
  int SlotCount() const { return static_cast<int>(clientTable.size()); }
  std::FILE* ConsoleOrNull() const { return consoleOutput ? console : nullptr; }
};

// The program's one server.
ServerState& TheServer();

}  // namespace server
