#include "server/ServerState.h"

#include "session/Formation.h"

namespace server {

ServerState::~ServerState() { session::DestroyAllSessions(*this); }

ServerState& TheServer() {
  // Built on first use, before any thread but the main one exists, and ended
  // at process exit: sessions first, then the reset and monitor connections.
  static ServerState server;
  return server;
}

}  // namespace server
