#include "weapons/WeaponTable.h"

#include <cstring>

namespace weapons {

WeaponEntry WeaponTable[kWeaponTableSize] = {};

namespace {

struct WeaponDefinition {
  const char* name;
  std::int32_t cost;
  std::int32_t kind;
};

constexpr WeaponDefinition kWeapons[kLastWeaponIndex + 1] = {
    {"Tiny Explosion", 2, kKindAdd},
    {"Small Explosion", 5, kKindAdd},
    {"Medium Explosion", 10, kKindAdd},
    {"Large Explosion", 30, kKindAdd},
    {"Massive Explosion", 60, kKindAdd},
    {"Small Blast", 5, kKindAdd},
    {"Medium Blast", 10, kKindAdd},
    {"Large Blast", 30, kKindAdd},
    {"Massive Blast", 60, kKindAdd},
    {"Straight Burrow", 10, kKindAdd},
    {"AntiGrav Burrow", 10, kKindAdd},
    {"Walk", 25, kKindAdd},
    {"Large Napalm", 20, kKindAdd},
    {"Small Fire", 10, kKindAdd},
    {"Large Fire", 20, kKindAdd},
    {"Heat Seek", 2, kKindMultiply},
    {"Small Terraform", 10, kKindAdd},
    {"Large Terraform", 20, kKindAdd},
    {"Kick Ships Off Planet", 15, kKindAdd},
    {"Splitting Burrow", 5, kKindMultiply},
    {"Splitting Burrow (L)", 10, kKindMultiply},
    {"Orbit", 40, kKindAdd},
    {"Smoke Bomb", 10, kKindAdd},
    {"Fly", 0, kKindAdd},
};

void SetEntry(WeaponEntry& entry, const char* name, std::int32_t cost, std::int32_t kind) {
  // Zero the whole name so that no byte of an earlier fill survives.
  std::memset(entry.name, 0, sizeof entry.name);
  std::strncpy(entry.name, name, sizeof entry.name - 1);
  entry.cost = cost;
  entry.kind = kind;
}

}  // namespace

void InitWeaponTable() {
  for (WeaponEntry& entry : WeaponTable) SetEntry(entry, "", 0, 0);
  for (int i = 0; i <= kLastWeaponIndex; ++i) {
    SetEntry(WeaponTable[i], kWeapons[i].name, kWeapons[i].cost, kWeapons[i].kind);
  }
  SetEntry(WeaponTable[kGroupTerminator], "Terminate", 0, 0);
}

}  // namespace weapons
