#include "net/Address.h"

namespace net {
namespace {

// A decimal number of 1 to maxDigits digits without a leading zero, at most max.
bool TakeNumber(std::string_view& text, int maxDigits, std::uint32_t max, std::uint32_t& value) {
  std::size_t digits = 0;
  value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    if (static_cast<int>(digits) == maxDigits) return false;
    value = value * 10 + static_cast<std::uint32_t>(text[digits] - '0');
    ++digits;
  }
  // "010" could be read as octal by other tools: it is refused rather than guessed.
  if (digits == 0 || (digits > 1 && text[0] == '0') || value > max) return false;
  text.remove_prefix(digits);
  return true;
}

// "text" in quotes, built by appending: GCC 12 warns falsely (-Wrestrict)
// about a literal + std::string at -O3.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  quoted += text;
  quoted += '"';
  return quoted;
}

std::uint32_t MaskOf(int prefix) { return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix); }

}  // namespace

bool AddressRange::Contains(std::uint32_t address) const { return (address & MaskOf(prefix)) == network; }

bool ParseAddressRange(std::string_view text, AddressRange& range, std::string& error) {
  std::string_view rest = text;
  std::uint32_t address = 0;
  bool valid = true;
  for (int part = 0; part < 4 && valid; ++part) {
    if (part > 0) {
      valid = !rest.empty() && rest[0] == '.';
      if (valid) rest.remove_prefix(1);
    }
    std::uint32_t value = 0;
    valid = valid && TakeNumber(rest, 3, 255, value);
    address = address << 8 | value;
  }
  if (!valid || (!rest.empty() && rest[0] != '/')) {
    error = Quoted(text) + " is not an IPv4 address such as 203.0.113.7 or 198.51.100.0/24";
    return false;
  }
  std::uint32_t prefix = 32;
  if (!rest.empty()) {
    rest.remove_prefix(1);
    if (!TakeNumber(rest, 2, 32, prefix) || !rest.empty()) {
      error = Quoted(text) + ": the prefix after / is a number from 0 to 32";
      return false;
    }
  }
  int bits = static_cast<int>(prefix);
  if ((address & ~MaskOf(bits)) != 0) {
    AddressRange aligned{address & MaskOf(bits), bits};
    error = Quoted(text) + " has bits set beyond its /" + std::to_string(bits) + " prefix: did you mean " +
            FormatRange(aligned) + "?";
    return false;
  }
  range = AddressRange{address, bits};
  return true;
}

std::string FormatAddress(std::uint32_t address) {
  // Digit by digit: the client list writes one per client.
  char text[16];
  std::size_t length = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned part = address >> shift & 0xFF;
    if (part >= 100) text[length++] = static_cast<char>('0' + part / 100);
    if (part >= 10) text[length++] = static_cast<char>('0' + part / 10 % 10);
    text[length++] = static_cast<char>('0' + part % 10);
    if (shift > 0) text[length++] = '.';
  }
  return std::string(text, length);
}

std::string FormatRange(const AddressRange& range) {
  std::string text = FormatAddress(range.network);
  if (range.prefix != 32) {
    text += '/';
    text += std::to_string(range.prefix);
  }
  return text;
}

}  // namespace net
