#pragma once
#include <string>

#include "platform/Sockets.h"

namespace settings {

// LISTEN_ADDRESS as the client slots bind it: empty is every address, else
// four decimal numbers from 0 to 255 joined by dots. False for anything else,
// a host name included: the server never looks a name up.
bool ParseListenAddress(const std::string& text, platform::BindScope& scope);

}  // namespace settings
