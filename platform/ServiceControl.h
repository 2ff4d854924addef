#pragma once
#include <cstdint>
#include <string>

// The service side of the service manager: the dispatcher that runs the
// service, the control handler and the status reports.
namespace platform {

// States, controls and flags, by their service-manager values.
inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;
inline constexpr std::uint32_t kServiceAcceptStop = 1;
inline constexpr std::uint32_t kServiceControlStop = 1;
inline constexpr std::uint32_t kServiceControlInterrogate = 4;
// "Read your parameters again": the reload.
inline constexpr std::uint32_t kServiceControlParamChange = 6;

// Error codes of the service manager. They lie above every errno value, so on
// Linux one last-error code can hold either.
inline constexpr std::uint32_t kErrorServiceDoesNotExist = 1060;
inline constexpr std::uint32_t kErrorServiceNotActive = 1062;
inline constexpr std::uint32_t kErrorFailedServiceControllerConnect = 1063;
inline constexpr std::uint32_t kErrorServiceExists = 1073;
// Exit codes of a service that cannot start: on Linux 2 is ENOENT too, and
// 1610 lies above every errno value.
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorBadConfiguration = 1610;

// The service status record, its fields in the service manager's order.
struct ServiceStatusRecord {
  std::uint32_t dwServiceType = 0;
  std::uint32_t dwCurrentState = 0;
  std::uint32_t dwControlsAccepted = 0;
  std::uint32_t dwWin32ExitCode = 0;
  std::uint32_t dwServiceSpecificExitCode = 0;
  std::uint32_t dwCheckPoint = 0;
  std::uint32_t dwWaitHint = 0;
};

// 0 is no handle.
using ServiceStatusHandle = std::uintptr_t;

using ServiceMainFn = void (*)(std::uint32_t argc, char** argv);
using ServiceCtrlHandlerFn = void (*)(std::uint32_t control);

// A service table ends with an entry of two nulls.
struct ServiceTableEntry {
  const char* serviceName;
  ServiceMainFn serviceProc;
};

// Connects the process to the service manager and runs the table's service:
// its routine on a thread of its own, the control handler on the calling
// thread. Returns true after the routine has returned; false at once, with
// the last error set, when the service manager did not start the process.
//
// On Linux the service manager is systemd and the process counts as started
// by it when NOTIFY_SOCKET is set (a notify service), else the last error is
// kErrorFailedServiceControllerConnect. SIGTERM and SIGINT are the stop
// control, SIGHUP the parameter change (systemctl reload). A stop is held
// back until a report has accepted it, since systemd cannot be told to wait
// as the controls say.
bool StartServiceCtrlDispatcherA(const ServiceTableEntry* table);

// Registers the handler of the named service; 0 on failure, with the last
// error set. On Linux it opens the NOTIFY_SOCKET that the reports go to.
ServiceStatusHandle RegisterServiceCtrlHandlerA(const char* serviceName, ServiceCtrlHandlerFn handler);

// Reports the record to the service manager; false with the last error set
// when the report did not go out. On Linux one sd_notify datagram: a STATUS=
// line with the record's values, plus EXTEND_TIMEOUT_USEC= (start or stop
// pending, from the wait hint), READY=1 (running), STOPPING=1 (stop pending)
// or ERRNO= (stopped with a nonzero exit code).
bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatusRecord& status);

// A process started to take over the service from its main process is not
// the main process yet, and the service manager refuses its reports: while
// held, reports are kept, and the last one goes out on release.
void HoldServiceReports(bool hold);

// Makes `pid` the service's main process, and waits until the service
// manager has taken that in, so that the end of this one is not the end of
// the service. True at once when the process is no service. On Linux:
// MAINPID= and then BARRIER=1 on the notify socket.
bool MoveServiceMainProcess(std::int64_t pid, std::string& error);

}  // namespace platform
