#pragma once
#include <cstdint>

namespace platform {

// The system's millisecond counter: unsigned 32 bits, wraps about every 49.7 days.
using Tick = std::uint32_t;

Tick timeGetTime();

// Milliseconds from `earlier` to `now`. Unsigned subtraction keeps this right
// across the wrap at 2^32, so every idle and countdown rule goes through here.
constexpr std::uint32_t ElapsedMs(Tick now, Tick earlier) { return now - earlier; }

// Tests drive the clock by hand; UseSystemTick() brings the real one back.
void SetManualTick(Tick value);
void AdvanceManualTick(std::uint32_t ms);
void UseSystemTick();

// The system counter itself, without the manual override.
Tick SystemTick();

}  // namespace platform
