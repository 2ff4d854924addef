#pragma once
#include <cstdint>

namespace weapons {

inline constexpr int kWeaponTableSize = 39;
// Ends a group that holds fewer than kGroupEntries weapons ('&').
inline constexpr std::uint8_t kGroupTerminator = 38;
// Indexes 0 to kLastWeaponIndex are weapons; the rest of the table is empty.
inline constexpr int kLastWeaponIndex = 23;
inline constexpr int kGroupCount = 10;
inline constexpr int kGroupEntries = 8;
inline constexpr int kMaxTokenLength = 31;

inline constexpr std::int32_t kKindAdd = 1;       // adds its cost to the group's base
inline constexpr std::int32_t kKindMultiply = 2;  // multiplies the whole group

struct WeaponEntry {
  char name[24];
  std::int32_t cost;
  std::int32_t kind;
};

// Written once at start-up, read-only afterwards.
extern WeaponEntry WeaponTable[kWeaponTableSize];

void InitWeaponTable();

}  // namespace weapons
