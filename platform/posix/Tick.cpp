#include "platform/Tick.h"

#include <atomic>
#include <chrono>

namespace platform {
namespace {
std::atomic<bool> manual{false};
std::atomic<Tick> manualTick{0};
}  // namespace

Tick timeGetTime() {
  if (manual.load(std::memory_order_relaxed)) return manualTick.load(std::memory_order_relaxed);
  auto sinceBoot = std::chrono::steady_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceBoot).count();
  return static_cast<Tick>(ms);  // keeps the low 32 bits, as the system counter does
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
