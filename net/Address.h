#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace net {

// One IPv4 address, or a prefix of them: "203.0.113.7", "198.51.100.0/24".
struct AddressRange {
  std::uint32_t network = 0;  // host byte order, the bits below the prefix zero
  int prefix = 32;

  bool Contains(std::uint32_t address) const;
  bool operator==(const AddressRange&) const = default;
};

// "a.b.c.d" or "a.b.c.d/p" with p from 0 to 32 and no bits set below the
// prefix; false with the reason in error. Numbers with a leading zero are
// refused: other tools read them as octal.
bool ParseAddressRange(std::string_view text, AddressRange& range, std::string& error);
// "a.b.c.d", from an address in host byte order.
std::string FormatAddress(std::uint32_t address);
// "a.b.c.d" for a single address, else "a.b.c.d/p".
std::string FormatRange(const AddressRange& range);

}  // namespace net
