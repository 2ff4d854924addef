#pragma once
#include "server/ServerState.h"

namespace handover {

// At the process's start, before any other thread: the program's path and
// its arguments, which a hand-over starts again, and whether this process
// was itself started to take over.
void NoteStart(int argc, char** argv);
bool TakeOverPending();

// The old process, between two passes: starts the program now installed at
// the path this one was started from, hands it every socket and the state,
// and ends once it has said it is ready. Returns only when it could not take
// over (it did not start, refused the state, ended or fell silent), the
// server untouched and the reason told.
void HandOverNow(server::ServerState& state);

// The new process, in place of reading server.cfg and opening the ports:
// takes the old process's settings, sockets and state, tells it so, and
// returns once it has let go. Anything it cannot take is told to the old
// process, and this one ends without touching a socket.
void TakeOverNow(server::ServerState& state);

}  // namespace handover
