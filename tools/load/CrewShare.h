#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "LatencyHistogram.h"

namespace load {

// One step of the capacity mode, as the threads hand it in: the latency of
// the messages sent in it, and how many were sent.
struct StepShare {
  LatencyHistogram latency;
  uint64_t sent = 0;
  int handedIn = 0;  // threads
};

// What the threads of one run share. Sessions form from the lobby in slot
// order, so the threads ramp in turns, never two at once; then all traffic
// starts at one moment, which the main thread sets.
struct CrewShare {
  CrewShare(int threadCount, int stepCount) : threads(threadCount), steps(static_cast<size_t>(stepCount)) {}
  const int threads;
  std::atomic<int> rampTurn{0};       // the thread that may ramp now
  std::atomic<int> ramped{0};         // threads done with their ramp, well or not
  std::atomic<bool> rampFailed{false};
  std::atomic<int64_t> trafficStartNs{0};
  std::atomic<int> drained{0};        // threads past their traffic and drain
  std::atomic<bool> measured{false};  // the main thread has taken the server's figures: players may go
  std::atomic<uint64_t> letGo{0};     // players the server let go, so far
  std::atomic<bool> stop{false};      // the capacity mode found its end
  std::mutex mutex;                   // guards steps
  std::vector<StepShare> steps;
};

}  // namespace load
