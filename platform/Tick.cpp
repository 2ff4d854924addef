#include "platform/Tick.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<bool> manual{false};
std::atomic<Tick> manualTick{0};
}  // namespace

Tick timeGetTime() {
  if (manual.load(std::memory_order_relaxed)) return manualTick.load(std::memory_order_relaxed);
  return SystemTick();
}

void SetManualTick(Tick value) {
  manualTick.store(value);
  manual.store(true);
}

void AdvanceManualTick(std::uint32_t ms) {
  manualTick.fetch_add(ms);
  manual.store(true);
}

void UseSystemTick() { manual.store(false); }

}  // namespace platform
