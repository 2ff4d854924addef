#include "platform/ServiceManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/Systemctl.h"
#include "platform/posix/UnitFile.h"

namespace platform {
namespace {

struct Handle {
  bool isService = false;
  std::string unitFolder;
  std::string unitName;  // a service's "<name>.service"

  std::string UnitPath() const { return unitFolder + "/" + unitName; }
};

ScHandle ToScHandle(Handle* handle) { return reinterpret_cast<ScHandle>(handle); }

Handle* HandleOf(ScHandle handle, bool service) {
  auto* found = reinterpret_cast<Handle*>(handle);
  if (found == nullptr || found->isService != service) {
    errno = EBADF;
    return nullptr;
  }
  return found;
}

std::string UnitFolder() {
  const char* hook = std::getenv("PELVORIN_UNIT_DIR");
  return hook != nullptr && hook[0] != '\0' ? hook : "/etc/systemd/system";
}

// The folders the package's unit lies in (one folder under merged /usr).
// PELVORIN_PACKAGE_UNIT_DIR names the one folder instead, for the test suite.
std::vector<std::string> PackageUnitFolders() {
  const char* hook = std::getenv("PELVORIN_PACKAGE_UNIT_DIR");
  if (hook != nullptr && hook[0] != '\0') return {hook};
  return {"/lib/systemd/system", "/usr/lib/systemd/system"};
}

bool InstalledByPackage(const std::string& unitName) {
  for (const std::string& folder : PackageUnitFolders()) {
    struct stat info {};
    if (stat((folder + "/" + unitName).c_str(), &info) == 0) return true;
  }
  return false;
}

bool IsEmpty(const char* text) { return text == nullptr || text[0] == '\0'; }

// The characters of a unit name; nothing that leads out of the unit folder.
bool IsUnitName(const char* name) {
  if (name == nullptr || name[0] == '\0' || name[0] == '.') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9');
    if (!plain && *c != '_' && *c != '-' && *c != '.' && *c != ':') return false;
  }
  return true;
}

// The program path out of a service command line that may be in quotes.
std::string ProgramPathOf(const char* binaryPathName) {
  std::string path = binaryPathName;
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
  return path;
}

// Reloads systemd so that it sees the unit folder as it is now. Without a
// running systemd (an image being prepared) the next boot reads the folder.
void ReloadSystemd() {
  int savedError = errno;
  posix::RunSystemctl({"daemon-reload"}, nullptr);
  errno = savedError;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t count = write(fd, text.data() + done, text.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count == 0) errno = EIO;
    if (count <= 0) return false;
    done += static_cast<std::size_t>(count);
  }
  return true;
}

std::optional<std::uint32_t> StateOf(const std::string& activeState) {
  if (activeState == "active" || activeState == "reloading") return kServiceRunning;
  if (activeState == "activating") return kServiceStartPending;
  if (activeState == "deactivating") return kServiceStopPending;
  if (activeState == "inactive" || activeState == "failed") return kServiceStopped;
  return std::nullopt;
}

bool QueryState(const Handle& service, std::uint32_t& state) {
  std::string output;
  if (!posix::RunSystemctl({"show", "--property=ActiveState", "--value", service.unitName}, &output)) return false;
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  std::optional<std::uint32_t> found = StateOf(output);
  if (!found) {
    errno = static_cast<int>(posix::kErrorUnknownUnitState);
    return false;
  }
  state = *found;
  return true;
}

void WriteStatus(std::uint32_t state, ServiceStatusRecord* status) {
  if (status == nullptr) return;
  *status = {};
  status->dwServiceType = kServiceWin32OwnProcess;
  status->dwCurrentState = state;
  bool takesStop = state == kServiceRunning || state == kServiceStopPending;
  status->dwControlsAccepted = takesStop ? kServiceAcceptStop : 0;
}

}  // namespace

ScHandle OpenSCManagerA(const char*, const char*, std::uint32_t) {
  std::string folder = UnitFolder();
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) return 0;
  if (!S_ISDIR(info.st_mode)) {
    errno = ENOTDIR;
    return 0;
  }
  if (access(folder.c_str(), W_OK | X_OK) != 0) return 0;
  return ToScHandle(new Handle{false, folder, {}});
}

ScHandle CreateServiceA(ScHandle manager, const char* serviceName, const char* displayName, std::uint32_t,
                        std::uint32_t serviceType, std::uint32_t startType, std::uint32_t,
                        const char* binaryPathName, const char* loadOrderGroup, std::uint32_t* tagId,
                        const char* dependencies, const char* serviceStartName, const char* password) {
  Handle* owner = HandleOf(manager, false);
  if (owner == nullptr) return 0;
  if (!IsUnitName(serviceName) || binaryPathName == nullptr || serviceType != kServiceWin32OwnProcess ||
      startType != kServiceDemandStart || !IsEmpty(loadOrderGroup) || tagId != nullptr ||
      !IsEmpty(dependencies) || serviceStartName != nullptr || password != nullptr) {
    errno = EINVAL;
    return 0;
  }
  std::optional<std::string> text =
      posix::UnitFileText(displayName != nullptr ? displayName : serviceName, ProgramPathOf(binaryPathName),
                          posix::UnitOrigin::Installer);
  if (!text) {
    errno = EINVAL;
    return 0;
  }
  auto* service = new Handle{true, owner->unitFolder, std::string(serviceName) + ".service"};
  // A unit of the same name in /etc would shadow the package's: to systemd
  // the service exists already.
  if (InstalledByPackage(service->unitName)) {
    delete service;
    errno = static_cast<int>(kErrorServiceExists);
    return 0;
  }
  std::string path = service->UnitPath();
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    int error = errno == EEXIST ? static_cast<int>(kErrorServiceExists) : errno;
    delete service;
    errno = error;
    return 0;
  }
  // Readable by systemd whatever the installer's umask.
  bool written = WriteAll(fd, *text) && fchmod(fd, 0644) == 0;
  int error = errno;
  if (close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    unlink(path.c_str());
    delete service;
    errno = error;
    return 0;
  }
  ReloadSystemd();
  return ToScHandle(service);
}

ScHandle OpenServiceA(ScHandle manager, const char* serviceName, std::uint32_t) {
  Handle* owner = HandleOf(manager, false);
  if (owner == nullptr) return 0;
  if (!IsUnitName(serviceName)) {
    errno = EINVAL;
    return 0;
  }
  auto* service = new Handle{true, owner->unitFolder, std::string(serviceName) + ".service"};
  struct stat info {};
  if (stat(service->UnitPath().c_str(), &info) != 0) {
    int error = errno;
    // The package's unit is the package's to remove: nothing is stopped or deleted.
    if (error == ENOENT) {
      error = InstalledByPackage(service->unitName) ? static_cast<int>(posix::kErrorUnitOfPackage)
                                                     : static_cast<int>(kErrorServiceDoesNotExist);
    }
    delete service;
    errno = error;
    return 0;
  }
  return ToScHandle(service);
}

bool ControlService(ScHandle service, std::uint32_t control, ServiceStatusRecord* status) {
  Handle* unit = HandleOf(service, true);
  if (unit == nullptr) return false;
  if (control != kServiceControlStop) {
    errno = EINVAL;
    return false;
  }
  std::uint32_t state = 0;
  if (!QueryState(*unit, state)) return false;
  if (state == kServiceStopped) {
    errno = static_cast<int>(kErrorServiceNotActive);
    return false;
  }
  if (!posix::RunSystemctl({"stop", "--no-block", unit->unitName}, nullptr)) return false;
  // The stop job is queued: the service is on its way down.
  WriteStatus(kServiceStopPending, status);
  return true;
}

bool QueryServiceStatus(ScHandle service, ServiceStatusRecord* status) {
  Handle* unit = HandleOf(service, true);
  if (unit == nullptr) return false;
  std::uint32_t state = 0;
  if (!QueryState(*unit, state)) return false;
  WriteStatus(state, status);
  return true;
}

bool DeleteService(ScHandle service) {
  Handle* unit = HandleOf(service, true);
  if (unit == nullptr) return false;
  if (unlink(unit->UnitPath().c_str()) != 0) return false;
  ReloadSystemd();
  return true;
}

bool CloseServiceHandle(ScHandle handle) {
  if (handle == 0) {
    errno = EBADF;
    return false;
  }
  delete reinterpret_cast<Handle*>(handle);
  return true;
}

}  // namespace platform
