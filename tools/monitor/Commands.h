#pragma once
#include "Options.h"

// The commands of the monitor and reset ports; each returns the process's exit status.
namespace monitor {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

int RunWatch(const Options& options);
int RunPg(const Options& options);
int RunReset(const Options& options);

}  // namespace monitor
