// Any bytes as a ban file: the reader takes it whole or names a line, never
// half of it; what it took, written back and read again, is the same list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bans/BanFile.h"

namespace {
constexpr std::int64_t kNow = 1900000000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  bans::BanList bans;
  int line = 0;
  std::string error;
  if (!bans::ParseBanFileText(text, kNow, bans, line, error)) {
    if (line < 1 || error.empty() || !bans.Bans().empty()) std::abort();
    return 0;
  }
  std::string written = bans::BanFileText(bans, kNow);
  bans::BanList again;
  if (!bans::ParseBanFileText(written, kNow, again, line, error)) std::abort();
  if (bans::BanFileText(again, kNow) != written || again.Bans().size() != bans.Bans().size()) std::abort();
  for (const bans::Ban& ban : bans.Bans()) {
    if (bans.IsBanned(ban.range.network, kNow) == nullptr) std::abort();
  }
  return 0;
}
