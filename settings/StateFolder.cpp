#include "settings/StateFolder.h"

#include <cstdlib>

#include "platform/System.h"

namespace settings {

std::string ExecutableFolder() {
  char path[4096] = {};
  if (platform::GetModuleFileNameA(path, sizeof path) == 0) return ".";
  std::string folder(path);
  std::size_t separator = folder.rfind(platform::kPathSeparator);
  return separator == std::string::npos || separator == 0 ? "." : folder.substr(0, separator);
}

std::string StateFolder() {
  const char* given = std::getenv("STATE_DIRECTORY");
  if (given == nullptr || given[0] == '\0') {
    // The package's server run by hand keeps its state where its service
    // does: its own folder is the package's, which purge could not clean.
    std::string folder = ExecutableFolder();
    return folder == "/usr/lib/pelvorin-server" ? "/var/lib/pelvorin-server" : folder;
  }
  std::string folder(given);
  return folder.substr(0, folder.find(':'));
}

std::string InFolder(const std::string& folder, const char* name) {
  return folder + platform::kPathSeparator + name;
}

}  // namespace settings
