#pragma once
#include <cstdio>
#include <string>

#include "LoadRun.h"

namespace load {

// The chaos mode's pass: no silent peer left undropped, the server's
// descriptors and listening sockets back to the baseline, RSS grown by less
// than 1 MiB, and a fresh session relaying at the end. A check whose figures
// could not be read (no --server-pid, or a /proc that is not ours to read)
// fails. True when the mode did not run.
bool ChaosPassed(const ChaosResult& chaos);
void PrintChaos(std::FILE* out, const ChaosResult& chaos);
// The chaos fields of the JSON line, each after a comma; empty when the mode did not run.
std::string ChaosJson(const ChaosResult& chaos);

constexpr int64_t kRssGrowthLimitKib = 1024;

}  // namespace load
