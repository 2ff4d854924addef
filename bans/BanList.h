#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/Address.h"

namespace bans {

struct Ban {
  net::AddressRange range;
  // Seconds since 1970 UTC when it ends; none: for good. 1970-01-01T00:00:00Z
  // is a time like any other.
  std::optional<std::int64_t> until;
  std::string reason;

  bool HoldsAt(std::int64_t now) const { return !until || now < *until; }
  bool operator==(const Ban&) const = default;
};

// How long a ban lasts, as a line for the operator says it: "for good", or
// "until 2030-01-31T18:00:00Z".
std::string Lasting(const Ban& ban);

// The ban list's clock: seconds since 1970, from the wall clock, since a
// ban's end is kept on disk across restarts.
std::int64_t Now();

// The bans in force, in the order they were made. Bans are few: a client's
// accept looks through all of them.
class BanList {
 public:
  // The ban that turns `address` away at `now`, or null.
  const Ban* IsBanned(std::uint32_t address, std::int64_t now) const;
  // A ban of the same range is replaced.
  void Put(Ban ban);
  // False when no ban has exactly that range.
  bool Remove(const net::AddressRange& range);
  const Ban* Find(const net::AddressRange& range) const;
  // Forgets the bans that have ended by `now`; true when any went.
  bool DropExpired(std::int64_t now);
  const std::vector<Ban>& Bans() const { return bans_; }

 private:
  std::vector<Ban> bans_;
};

}  // namespace bans
