#include <atomic>

#include "platform/Clock.h"

namespace platform {

namespace {
std::atomic<bool> manual{false};
std::atomic<double> manualSeconds{0};
}  // namespace

double WallClockSeconds() {
  if (manual.load(std::memory_order_relaxed)) return manualSeconds.load(std::memory_order_relaxed);
  return SystemWallClockSeconds();
}

void SetManualWallClock(double seconds) {
  manualSeconds.store(seconds);
  manual.store(true);
}

void AdvanceManualWallClock(double seconds) {
  manualSeconds.store(manualSeconds.load() + seconds);
  manual.store(true);
}

void UseSystemWallClock() { manual.store(false); }

}  // namespace platform
