#include "server/ListenAddress.h"

#include "server/BanList.h"

namespace server {

bool ParseListenAddress(const std::string& text, platform::BindScope& scope) {
  if (text.empty()) {
    scope = platform::BindScope::AnyAddress;
    return true;
  }
  // The ban list's reading of an address (no leading zeros, which some tools
  // read as octal), without its prefix: one address, never a range.
  AddressRange range;
  std::string error;
  if (text.find('/') != std::string::npos || !ParseAddressRange(text, range, error)) return false;
  scope = platform::BindScope{range.network};
  return true;
}

}  // namespace server
