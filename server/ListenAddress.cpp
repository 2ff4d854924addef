#include "server/ListenAddress.h"

namespace server {

bool ParseListenAddress(const std::string& text, platform::BindScope& scope) {
  if (text.empty()) {
    scope = platform::BindScope::AnyAddress;
    return true;
  }
  std::uint32_t address = 0;
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && (at >= text.size() || text[at++] != '.')) return false;
    std::size_t first = at;
    std::uint32_t value = 0;
    while (at < text.size() && at - first < 3 && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + static_cast<std::uint32_t>(text[at++] - '0');
    }
    std::size_t digits = at - first;
    // A leading zero reads as octal to some tools: 010 would be 8 to them.
    if (digits == 0 || value > 255 || (digits > 1 && text[first] == '0')) return false;
    address = address << 8 | value;
  }
  if (at != text.size()) return false;
  scope = platform::BindScope{address};
  return true;
}

}  // namespace server
