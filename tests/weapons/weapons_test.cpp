#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "weapons/Loadout.h"
#include "weapons/WeaponTable.h"

namespace {

using weapons::InitWeaponTable;
using weapons::ParseLoadout;
using weapons::WeaponTable;

std::string Repeat(const std::string& part, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

const std::string kEightLarge = " W" + Repeat(" 20", 8);

TEST(WeaponTableTest, InitFillsWeaponsAndLeavesTheGapEmpty) {
  InitWeaponTable();
  struct Expected {
    int index;
    const char* name;
    std::int32_t cost;
    std::int32_t kind;
  };
  const Expected expected[] = {
      {0, "Tiny Explosion", 2, 1},        {15, "Heat Seek", 2, 2},
      {18, "Kick Ships Off Planet", 15, 1}, {20, "Splitting Burrow (L)", 10, 2},
      {23, "Fly", 0, 1},                  {38, "Terminate", 0, 0},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.index);
    EXPECT_STREQ(WeaponTable[e.index].name, e.name);
    EXPECT_EQ(WeaponTable[e.index].cost, e.cost);
    EXPECT_EQ(WeaponTable[e.index].kind, e.kind);
  }
  for (int i = 24; i <= 37; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(WeaponTable[i].name, "");
    EXPECT_EQ(WeaponTable[i].cost, 0);
    EXPECT_EQ(WeaponTable[i].kind, 0);
  }
}

TEST(WeaponLoadoutTest, PricesDeclarations) {
  InitWeaponTable();
  struct Case {
    std::string message;
    std::int64_t cost;
  };
  const Case cases[] = {
      {"WPD P 1 W 2 15 W 19 0 T", 80},
      {"WPD T", 0},
      {"WPD W T", 0},
      // A multiplier lifts the base to 10 when it is met, so order matters.
      {"WPD W 15 0 T", 24},
      {"WPD W 0 15 T", 20},
      {"WPD W 3 15 T", 60},
      {"WPD W 15 19 T", 100},
      {"WPD W 15 T", 20},
      {"WPD W 3 38 4 T", 30},
      {"WPD W 24 3 T", 30},
      {"WPD W 3 23 T", 30},
      {"WPD W 262 T", 10},
      {"WPD W -1 3 T", 30},
      {"WPD P W W 3 T", 30},
      {"WPD" + kEightLarge + " T", 1000000000},
      {"WPD" + Repeat(kEightLarge, 10) + " T", 10000000000},
      // Input beyond the loadout is dropped.
      {"WPD 3 W 4 T", 60},
      {"WPD" + kEightLarge + " 3 T", 1000000000},
      {"WPD" + Repeat(" W 3", 10) + " W 4 4 T", 300},
      // Only the first 31 characters (all zeros) count, and the rest of the
      // token is not read as a token of its own.
      {"WPD W " + std::string(39, '0') + "3 T", 2},
      // A text cut short is priced from what was read.
      {"WPD W 3 W 15", 50},
      {"WPD W 3 P", 30},
      {"WPD W 3 P ", 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(ParseLoadout(c.message.c_str()), c.cost);
  }
}

}  // namespace
