#pragma once
#include "LoadOptions.h"
#include "LoadRun.h"

namespace load {

// A run on --threads threads, each with whole sessions of its own, and the
// capacity mode: the main thread measures the server, starts everyone's
// traffic at one moment, judges the capacity mode's steps as they end, and
// adds up what the threads found.
RunResult RunCrew(const LoadOptions& options);

}  // namespace load
