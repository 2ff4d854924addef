#pragma once
#include <cstdio>
#include <string>

#include "LoadOptions.h"
#include "LoadRun.h"

namespace load {

// True when nothing was lost, corrupted, misrouted or out of order, no player
// was let go, the server (when watched) is still alive, and the chaos mode's
// checks passed.
bool Passed(const RunResult& result);
void PrintSummary(std::FILE* out, const LoadOptions& options, const RunResult& result);
// The one JSON line of the run.
std::string JsonLine(const LoadOptions& options, const RunResult& result);

}  // namespace load
