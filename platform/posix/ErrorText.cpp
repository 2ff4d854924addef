#include "platform/ErrorText.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ServiceControl.h"
#include "platform/posix/Systemctl.h"
#include "platform/posix/UnitFile.h"

namespace platform {
namespace {

// The service manager's own texts for the codes that stand in for it.
const char* ServiceManagerText(std::uint32_t code) {
  switch (code) {
    case kErrorServiceDoesNotExist: return "The specified service does not exist as an installed service.";
    case kErrorServiceNotActive: return "The service has not been started.";
    case kErrorFailedServiceControllerConnect:
      return "The service process could not connect to the service controller.";
    case kErrorServiceExists: return "The specified service already exists.";
    case posix::kErrorUnknownUnitState: return "systemctl reported an unknown unit state.";
    case posix::kErrorUnitOfPackage:
      return "The service was installed by the pelvorin-server package; remove the package to remove it.";
    default: return nullptr;
  }
}

std::string TextOf(std::uint32_t code) {
  if (const char* text = ServiceManagerText(code)) return text;
  if (code > posix::kErrorSystemctlExit && code <= posix::kErrorSystemctlExit + 0xFF) {
    return "systemctl exited with status " + std::to_string(code - posix::kErrorSystemctlExit) + ".";
  }
  // The English text whatever the locale, and none for an unknown code.
  if (code > 0x7FFFFFFFu) return {};
  const char* text = strerrordesc_np(static_cast<int>(code));
  return text != nullptr ? text : std::string{};
}

}  // namespace

std::uint32_t FormatMessageA(std::uint32_t, std::uint32_t messageId, std::uint32_t, char** text) {
  *text = nullptr;
  std::string found = TextOf(messageId);
  if (found.empty()) return 0;
  found += "\r\n";
  *text = static_cast<char*>(std::malloc(found.size() + 1));
  if (*text == nullptr) return 0;
  std::memcpy(*text, found.c_str(), found.size() + 1);
  return static_cast<std::uint32_t>(found.size());
}

void LocalFree(char* text) { std::free(text); }

}  // namespace platform
