#include "bans/BanList.h"

#include <algorithm>

#include "bans/UtcTime.h"
#include "platform/Clock.h"

namespace bans {

std::int64_t Now() { return static_cast<std::int64_t>(platform::WallClockSeconds()); }

std::string Lasting(const Ban& ban) { return ban.until == 0 ? "for good" : "until " + FormatUtc(ban.until); }

const Ban* BanList::IsBanned(std::uint32_t address, std::int64_t now) const {
  for (const Ban& ban : bans_) {
    if (ban.range.Contains(address) && ban.HoldsAt(now)) return &ban;
  }
  return nullptr;
}

void BanList::Put(Ban ban) {
  for (Ban& existing : bans_) {
    if (existing.range == ban.range) {
      existing = std::move(ban);
      return;
    }
  }
  bans_.push_back(std::move(ban));
}

bool BanList::Remove(const net::AddressRange& range) {
  auto found = std::find_if(bans_.begin(), bans_.end(), [&](const Ban& ban) { return ban.range == range; });
  if (found == bans_.end()) return false;
  bans_.erase(found);
  return true;
}

const Ban* BanList::Find(const net::AddressRange& range) const {
  for (const Ban& ban : bans_) {
    if (ban.range == range) return &ban;
  }
  return nullptr;
}

bool BanList::DropExpired(std::int64_t now) {
  std::size_t before = bans_.size();
  std::erase_if(bans_, [now](const Ban& ban) { return !ban.HoldsAt(now); });
  return bans_.size() != before;
}

}  // namespace bans
