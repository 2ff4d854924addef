#include "service/ServiceFrame.h"

#include <cstdio>

#include "platform/CriticalSection.h"
#include "platform/EventLog.h"
#include "platform/System.h"
#include "server/ControlRequests.h"
#include "service/RunMode.h"

namespace service {

platform::ServiceStatusRecord serviceStatus;
platform::ServiceStatusHandle statusHandle = 0;
std::uint32_t checkPoint = 1;
std::uint32_t lastErrorCode = 0;
ServerRoutine serviceServerRoutine = RunServer;

namespace {

// Guards the state above and the event log. The thread that holds it takes it
// again: a failed report logs, and the control handler reports, under it.
platform::CriticalSection frameLock;

void RunServiceMain(std::uint32_t argc, char** argv) { ServiceMain(static_cast<int>(argc), argv); }

}  // namespace

int ReportServiceStatus(std::uint32_t state, std::uint32_t win32ExitCode, std::uint32_t waitHintMs) {
  if (consoleMode == 1) return 1;
  platform::CriticalSectionLock lock(frameLock);
  serviceStatus.dwControlsAccepted = state == platform::kServiceStartPending ? 0 : platform::kServiceAcceptStop;
  serviceStatus.dwCurrentState = state;
  serviceStatus.dwWin32ExitCode = win32ExitCode;
  serviceStatus.dwWaitHint = waitHintMs;
  if (state == platform::kServiceRunning || state == platform::kServiceStopped) {
    serviceStatus.dwCheckPoint = 0;
  } else {
    serviceStatus.dwCheckPoint = checkPoint++;
  }
  int result = platform::SetServiceStatus(statusHandle, serviceStatus) ? 1 : 0;
  if (result == 0) LogServiceError("SetServiceStatus");
  return result;
}

void LogServiceError(const char* text) {
  if (consoleMode == 1) return;
  LogServiceFailure(text, platform::GetLastError());
}

void LogServiceFailure(const char* text, std::uint32_t code) {
  if (consoleMode == 1) return;
  platform::CriticalSectionLock lock(frameLock);
  lastErrorCode = code;
  platform::EventSourceHandle source = platform::RegisterEventSourceA(nullptr, kServiceName);
  char message[256];
  std::snprintf(message, sizeof message, "%s error: %d", kServiceName, static_cast<int>(lastErrorCode));
  if (source == 0) return;
  const char* strings[2] = {message, text};
  platform::ReportEventA(source, platform::kEventlogErrorType, 0, 0, nullptr, 2, 0, strings, nullptr);
  platform::DeregisterEventSource(source);
}

void LogServiceNotice(server::NoticeLevel level, const char* text) {
  if (consoleMode == 1) return;
  std::uint16_t type = level == server::NoticeLevel::Error     ? platform::kEventlogErrorType
                       : level == server::NoticeLevel::Warning ? platform::kEventlogWarningType
                                                               : platform::kEventlogInformationType;
  platform::CriticalSectionLock lock(frameLock);
  platform::EventSourceHandle source = platform::RegisterEventSourceA(nullptr, kServiceName);
  if (source == 0) return;
  const char* strings[1] = {text};
  platform::ReportEventA(source, type, 0, 0, nullptr, 1, 0, strings, nullptr);
  platform::DeregisterEventSource(source);
}

void ServiceMain(int argc, char** argv) {
  {
    platform::CriticalSectionLock lock(frameLock);
    statusHandle = platform::RegisterServiceCtrlHandlerA(kServiceName, ServiceCtrlHandler);
    if (statusHandle == 0) return;
    serviceStatus.dwServiceType = platform::kServiceWin32OwnProcess;
    serviceStatus.dwServiceSpecificExitCode = 0;
  }
  if (ReportServiceStatus(platform::kServiceStartPending, 0, 3000)) serviceServerRoutine(argc, argv);
  platform::CriticalSectionLock lock(frameLock);
  ReportServiceStatus(platform::kServiceStopped, lastErrorCode, 0);
}

void ServiceCtrlHandler(std::uint32_t control) {
  // The lock is held from the state change to the report, so the stop-pending
  // report always goes out before the service thread's stopped report.
  platform::CriticalSectionLock lock(frameLock);
  // A stopped service takes no more controls, as the service manager sends it none.
  if (serviceStatus.dwCurrentState == platform::kServiceStopped) return;
  if (control == platform::kServiceControlStop) {
    serviceStatus.dwCurrentState = platform::kServiceStopPending;
    RequestStop("Stop request");
  }
  if (control == platform::kServiceControlParamChange) server::ProcessRequests().AskReload("Reload request");
  ReportServiceStatus(serviceStatus.dwCurrentState, 0, 0);
}

int StartServiceCtrlDispatcher() {
  const platform::ServiceTableEntry table[] = {{kServiceName, RunServiceMain}, {nullptr, nullptr}};
  return platform::StartServiceCtrlDispatcherA(table) ? 1 : 0;
}

}  // namespace service
