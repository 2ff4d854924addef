#pragma once
#include "Options.h"

// The commands of the admin API; each returns the process's exit status.
namespace monitor {

int RunClients(const Options& options);
int RunKick(const Options& options);
int RunBan(const Options& options);
int RunUnban(const Options& options);
int RunBans(const Options& options);
int RunEvents(const Options& options);
// Prints the status page's address with the token in its fragment, which a
// browser keeps to itself: the server never sees it in a request or a log.
int RunWeb(const Options& options);
// The server reads its files again and says what changed; 1 when it refused.
int RunReload(const Options& options);
// The server stops once its sessions have ended (or the grace is over).
int RunDrain(const Options& options);
// Asks for a hand-over to the program now installed, then follows the events
// until its outcome: 0 when the new program serves, 1 when it could not.
int RunUpgrade(const Options& options);

}  // namespace monitor
