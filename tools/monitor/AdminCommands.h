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

}  // namespace monitor
