#pragma once
#include <cstdint>
#include <string_view>

namespace load {

// What a hostile peer of the chaos mode does to the server.
enum class HostileKind : uint8_t {
  Vanish,     // connects and closes at once, sometimes before the handshake is done
  Garbage,    // random bytes, NULs and control bytes among them
  Unframed,   // 600-byte runs without a NUL
  HalfClose,  // a few bytes, then shuts its sending side and keeps reading
  Reset,      // a message cut short, then a close that sends a reset
  Flood,      // messages as fast as the socket takes them
  Stall,      // a small receive buffer that it never reads
  Rules,      // "VER", "PNA", turn messages and "DEF" in a session; outdated ones are dropped
  BigName,    // "PNA" with a name or "CHA" with a line too long for the server's fields, or past 511 bytes
  Silent,     // takes a slot and never speaks: the server drops it after 45 s
};

constexpr int kHostileKindCount = 10;
constexpr uint32_t kAllHostileKinds = (uint32_t{1} << kHostileKindCount) - 1;

const char* HostileKindName(HostileKind kind);
// A comma-separated list of kind names ("all" for every kind) into a bit mask.
bool ParseHostileKinds(std::string_view list, uint32_t& mask);

}  // namespace load
