#pragma once
#include "Options.h"

namespace monitor {

// Where the package and the image keep the settings the server reads.
inline constexpr const char* kDefaultSettingsFile = "/etc/pelvorin-server/server.cfg";

// Whether the server answers on its loopback ports, for a health probe:
// 0 and one line on standard output when it does, 1 and one line why on
// standard error when it does not.
int RunHealth(const Options& options);

}  // namespace monitor
