// Weapon declarations of any bytes through the parser and the price.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "weapons/Loadout.h"
#include "weapons/WeaponTable.h"

namespace {

// Ten groups of eight x10 multipliers on a base of 10: the dearest loadout.
constexpr std::int64_t kMostExpensive = 10 * 1000000000LL;

void CheckCost(std::int64_t cost) {
  if (cost < 0 || cost > kMostExpensive) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool tableFilled = (weapons::InitWeaponTable(), true);
  (void)tableFilled;

  // The input is the whole message text; on the wire it ends at its first NUL.
  std::vector<char> message(data, data + size);
  message.push_back('\0');
  CheckCost(weapons::ParseLoadout(message.data()));

  // The price of any loadout, including entries the parser never writes.
  weapons::Loadout loadout;
  if (size >= sizeof loadout) {
    std::memcpy(&loadout, data, sizeof loadout);
    CheckCost(weapons::LoadoutCost(loadout));
  }
  return 0;
}
