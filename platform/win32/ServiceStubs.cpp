#include <windows.h>

#include "platform/ErrorText.h"
#include "platform/EventLog.h"
#include "platform/ServiceControl.h"
#include "platform/ServiceManager.h"

// Placeholders until the Windows service frame lands, so that the console
// build links: every call fails with ERROR_CALL_NOT_IMPLEMENTED. To be
// replaced by the service manager, event log and FormatMessageA calls.
namespace platform {
namespace {
template <typename T>
T NotImplemented(T failure) {
  ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return failure;
}
}  // namespace

std::uint32_t FormatMessageA(std::uint32_t, std::uint32_t, std::uint32_t, char** text) {
  if (text != nullptr) *text = nullptr;
  return NotImplemented<std::uint32_t>(0);
}

void LocalFree(char*) {}

EventSourceHandle RegisterEventSourceA(const char*, const char*) { return NotImplemented<EventSourceHandle>(0); }

bool ReportEventA(EventSourceHandle, std::uint16_t, std::uint16_t, std::uint32_t, const void*, std::uint16_t,
                  std::uint32_t, const char**, const void*) {
  return NotImplemented(false);
}

bool DeregisterEventSource(EventSourceHandle) { return NotImplemented(false); }

bool StartServiceCtrlDispatcherA(const ServiceTableEntry*) { return NotImplemented(false); }

ServiceStatusHandle RegisterServiceCtrlHandlerA(const char*, ServiceCtrlHandlerFn) {
  return NotImplemented<ServiceStatusHandle>(0);
}

bool SetServiceStatus(ServiceStatusHandle, const ServiceStatusRecord&) { return NotImplemented(false); }

ScHandle OpenSCManagerA(const char*, const char*, std::uint32_t) { return NotImplemented<ScHandle>(0); }

ScHandle CreateServiceA(ScHandle, const char*, const char*, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t, const char*, const char*, std::uint32_t*, const char*, const char*,
                        const char*) {
  return NotImplemented<ScHandle>(0);
}

ScHandle OpenServiceA(ScHandle, const char*, std::uint32_t) { return NotImplemented<ScHandle>(0); }

bool ControlService(ScHandle, std::uint32_t, ServiceStatusRecord*) { return NotImplemented(false); }

bool QueryServiceStatus(ScHandle, ServiceStatusRecord*) { return NotImplemented(false); }

bool DeleteService(ScHandle) { return NotImplemented(false); }

bool CloseServiceHandle(ScHandle) { return NotImplemented(false); }

}  // namespace platform
