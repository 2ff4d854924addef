#pragma once
#include <cstdint>

#include "weapons/WeaponTable.h"

namespace weapons {

// A weapon declaration: each group lists weapon indexes and ends with
// kGroupTerminator unless it is full; a group never opened starts with it.
struct Loadout {
  std::uint8_t groups[kGroupCount][kGroupEntries];
};

// Prices the whole "WPD..." message text (the code included). Input that does
// not fit the loadout is ignored; a text without the closing "T" is priced
// from what was read.
std::int64_t ParseLoadout(const char* message);

// In 64 bits: ten full groups of the largest multipliers exceed 32 bits.
std::int64_t LoadoutCost(const Loadout& loadout);

}  // namespace weapons
