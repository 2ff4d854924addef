#include "settings/ListenAddress.h"

#include "net/Address.h"

namespace settings {

bool ParseListenAddress(const std::string& text, platform::BindScope& scope) {
  if (text.empty()) {
    scope = platform::BindScope::AnyAddress;
    return true;
  }
  // The ban list's reading of an address (no leading zeros, which some tools
  // read as octal), without its prefix: one address, never a range.
  net::AddressRange range;
  std::string error;
  if (text.find('/') != std::string::npos || !net::ParseAddressRange(text, range, error)) return false;
  scope = platform::BindScope{range.network};
  return true;
}

}  // namespace settings
