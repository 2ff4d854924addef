#include <chrono>

#include "platform/Tick.h"

namespace platform {

Tick SystemTick() {
  auto sinceBoot = std::chrono::steady_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceBoot).count();
  return static_cast<Tick>(ms);  // keeps the low 32 bits, as the system counter does
}

}  // namespace platform
