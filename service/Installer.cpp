#include "service/Installer.h"

#include <cstdio>
#include <cstring>

#include "platform/ErrorText.h"
#include "platform/ServiceManager.h"
#include "platform/System.h"
#include "service/ServiceFrame.h"

namespace service {

PauseRoutine installerPause = platform::Sleep;

namespace {

// Every failure text of the installer is made here and printed at once.
char errorText[256];

const char* LastErrorText() { return FormatLastError(errorText, sizeof errorText); }

}  // namespace

void InstallService() {
  char path[512];
  if (platform::GetModuleFileNameA(path, sizeof path) == 0) {
    std::printf("Unable to install %s - %s\n", kDisplayName, LastErrorText());
    return;
  }
  // The path in quotes, so that a space in it does not end the program name.
  char commandLine[sizeof path + 2];
  std::snprintf(commandLine, sizeof commandLine, "\"%s\"", path);
  platform::ScHandle manager = platform::OpenSCManagerA(nullptr, nullptr, platform::kScManagerAllAccess);
  if (manager == 0) {
    std::printf("OpenSCManager failed - %s\n", LastErrorText());
    return;
  }
  platform::ScHandle service = platform::CreateServiceA(
      manager, kServiceName, kDisplayName, platform::kServiceAllAccess, platform::kServiceWin32OwnProcess,
      platform::kServiceDemandStart, platform::kServiceErrorNormal, commandLine, nullptr, nullptr, "", nullptr,
      nullptr);
  if (service != 0) {
    std::printf("%s installed.\n", kDisplayName);
    platform::CloseServiceHandle(service);
  } else {
    std::printf("CreateService failed - %s\n", LastErrorText());
  }
  platform::CloseServiceHandle(manager);
}

void RemoveService() {
  platform::ScHandle manager = platform::OpenSCManagerA(nullptr, nullptr, platform::kScManagerAllAccess);
  if (manager == 0) {
    std::printf("OpenSCManager failed - %s\n", LastErrorText());
    return;
  }
  platform::ScHandle service = platform::OpenServiceA(manager, kServiceName, platform::kServiceAllAccess);
  if (service == 0) {
    std::printf("OpenService failed - %s\n", LastErrorText());
    platform::CloseServiceHandle(manager);
    return;
  }
  // A refused stop (the service does not run) prints nothing.
  if (platform::ControlService(service, platform::kServiceControlStop, &serviceStatus)) {
    std::printf("Stopping %s.", kDisplayName);
    std::fflush(stdout);  // the dots show the wait as it goes
    installerPause(1000);
    while (platform::QueryServiceStatus(service, &serviceStatus) &&
           serviceStatus.dwCurrentState == platform::kServiceStopPending) {
      std::printf(".");
      std::fflush(stdout);
      installerPause(1000);
    }
    if (serviceStatus.dwCurrentState == platform::kServiceStopped) {
      std::printf("\n%s stopped.\n", kDisplayName);
    } else {
      std::printf("\n%s failed to stop.\n", kDisplayName);
    }
  }
  if (platform::DeleteService(service)) {
    std::printf("%s removed.\n", kDisplayName);
  } else {
    std::printf("DeleteService failed - %s\n", LastErrorText());
  }
  platform::CloseServiceHandle(service);
  platform::CloseServiceHandle(manager);
}

char* FormatLastError(char* buffer, std::size_t size) {
  std::uint32_t code = platform::GetLastError();
  char* text = nullptr;
  std::uint32_t length = platform::FormatMessageA(platform::kFormatMessageAllocateBuffer |
                                                      platform::kFormatMessageFromSystem |
                                                      platform::kFormatMessageArgumentArray,
                                                  code, 0, &text);
  if (length < 2 || size < static_cast<std::size_t>(length) + 14) {
    if (size > 0) buffer[0] = '\0';
  } else {
    text[length - 2] = '\0';  // the system's texts end in "\r\n"
    std::snprintf(buffer, size, "%s (0x%x)", text, code);
  }
  if (text != nullptr) platform::LocalFree(text);
  return buffer;
}

}  // namespace service
