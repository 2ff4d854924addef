#include "HostileKind.h"

namespace load {
namespace {

constexpr const char* kNames[kHostileKindCount] = {"vanish", "garbage", "unframed", "half-close", "reset",
                                                  "flood",  "stall",   "rules",    "big-name",   "silent"};

}  // namespace

const char* HostileKindName(HostileKind kind) { return kNames[static_cast<int>(kind)]; }

bool ParseHostileKinds(std::string_view list, uint32_t& mask) {
  uint32_t parsed = 0;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view name = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (name == "all") {
      parsed |= kAllHostileKinds;
      continue;
    }
    int found = -1;
    for (int k = 0; k < kHostileKindCount; ++k) {
      if (name == kNames[k]) found = k;
    }
    if (found < 0) return false;
    parsed |= uint32_t{1} << found;
  }
  if (parsed == 0) return false;
  mask = parsed;
  return true;
}

}  // namespace load
