#include "settings/StateFolder.h"

#include <cstdlib>

#include "platform/System.h"
#include "settings/OwnFile.h"

namespace settings {

std::string ExecutableFolder() {
  char path[4096] = {};
  if (platform::GetModuleFileNameA(path, sizeof path) == 0) return ".";
  std::string folder(path);
  std::size_t separator = folder.rfind(platform::kPathSeparator);
  return separator == std::string::npos || separator == 0 ? "." : folder.substr(0, separator);
}

namespace {

// The service manager's (or the image's) state folder, or "".
std::string GivenStateFolder() {
  const char* given = std::getenv("STATE_DIRECTORY");
  if (given == nullptr || given[0] == '\0') return "";
  std::string folder(given);
  return folder.substr(0, folder.find(':'));
}

}  // namespace

std::string StateFolderOf(const std::string& programFolder) {
  std::string given = GivenStateFolder();
  if (!given.empty()) return given;
  // The package's server run by hand keeps its state where its service
  // does: its own folder is the package's, which purge could not clean.
  return programFolder == kPackageFolder ? kPackageStateFolder : programFolder;
}

std::string StateFolder() { return StateFolderOf(ExecutableFolder()); }

std::string InstallationTokenFileOf(const std::string& programFolder) {
  if (programFolder == kPackageFolder && GivenStateFolder().empty()) return kPackageTokenFile;
  return InFolder(StateFolderOf(programFolder), "admin-token");
}

std::string InstallationTokenFile() { return InstallationTokenFileOf(ExecutableFolder()); }

bool IsPackageTokenFile(const std::string& path) { return path == kPackageTokenFile; }

OwnVerdict OpenStateFolder(platform::OpenedFile& folder, std::string& why) {
  std::string path = StateFolder();
  std::string judged;
  OwnVerdict verdict = OpenOwn(path, Keeps::State, folder, judged);
  switch (verdict) {
    case OwnVerdict::Taken:
      break;
    case OwnVerdict::Missing:
      why = "The state folder " + path + " does not exist.";
      break;
    case OwnVerdict::Refused:
      why = "The state folder " + judged + "; whoever may change it may change what the server keeps there.";
      break;
  }
  return verdict;
}

std::string InFolder(const std::string& folder, const char* name) {
  return folder + platform::kPathSeparator + name;
}

}  // namespace settings
