#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace server {

// One IPv4 address, or a prefix of them: "203.0.113.7", "198.51.100.0/24".
struct AddressRange {
  std::uint32_t network = 0;  // host byte order, the bits below the prefix zero
  int prefix = 32;

  bool Contains(std::uint32_t address) const;
  bool operator==(const AddressRange&) const = default;
};

// "a.b.c.d" or "a.b.c.d/p" with p from 0 to 32 and no bits set below the
// prefix; false with the reason in error.
bool ParseAddressRange(std::string_view text, AddressRange& range, std::string& error);
std::string FormatAddress(std::uint32_t address);
// "a.b.c.d" for a single address, else "a.b.c.d/p".
std::string FormatRange(const AddressRange& range);

struct Ban {
  AddressRange range;
  std::int64_t until = 0;  // seconds since 1970 UTC when it ends; 0: for good
  std::string reason;

  bool HoldsAt(std::int64_t now) const { return until == 0 || now < until; }
};

// The bans in force, in the order they were made. Bans are few: a client's
// accept looks through all of them.
class BanList {
 public:
  // The ban that turns `address` away at `now`, or null.
  const Ban* IsBanned(std::uint32_t address, std::int64_t now) const;
  // A ban of the same range is replaced.
  void Put(Ban ban);
  // False when no ban has exactly that range.
  bool Remove(const AddressRange& range);
  const Ban* Find(const AddressRange& range) const;
  // Forgets the bans that have ended by `now`; true when any went.
  bool DropExpired(std::int64_t now);
  const std::vector<Ban>& Bans() const { return bans_; }

 private:
  std::vector<Ban> bans_;
};

}  // namespace server
