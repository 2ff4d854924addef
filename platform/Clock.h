#pragma once
#include <cstdint>

namespace platform {

// A monotonic count of microseconds from an arbitrary start: for measuring
// how long something took, never for the game's rules (they run on Tick).
std::uint64_t MonotonicMicroseconds();

// The wall clock: seconds since 1970-01-01 00:00 UTC, with a fraction.
double WallClockSeconds();

// Tests set the wall clock by hand (ban expiry is wall-clock time, kept
// across restarts); UseSystemWallClock() brings the real one back.
void SetManualWallClock(double seconds);
void AdvanceManualWallClock(double seconds);
void UseSystemWallClock();

// The system's wall clock itself, without the manual override.
double SystemWallClockSeconds();

}  // namespace platform
