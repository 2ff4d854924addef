#pragma once
#include <string>

#include "handover/Snapshot.h"
#include "server/ServerState.h"

namespace handover {

// The loop's state at a pass boundary, as the snapshot carries it; the
// observer adds its own part. Touches nothing: the server goes on as it was
// if the hand-over does not happen.
Snapshot Capture(server::ServerState& state, platform::Tick now);

// The new process: puts a read snapshot into a server whose poller is open
// and that has no slots yet: the settings, every socket (each checked to be
// what the snapshot says it is), the sessions, the counters and the timers.
// False with why, before anything is taken, when a socket is not what it
// should be.
bool Restore(server::ServerState& state, const Snapshot& snapshot, platform::Tick now, std::string& why);

}  // namespace handover
