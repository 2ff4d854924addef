#include <windows.h>

#include "platform/ServiceControl.h"

#include <atomic>

#include "platform/win32/Supervision.h"

namespace platform {
namespace {

// The process runs exactly one service, so its routine and its control
// handler are kept here and reached through WINAPI thunks.
std::atomic<ServiceMainFn> serviceMain{nullptr};
std::atomic<ServiceCtrlHandlerFn> ctrlHandler{nullptr};
std::atomic<bool> routineStarted{false};
std::atomic<HANDLE> routineReturned{nullptr};  // manual-reset, set as the routine returns

// Run by the dispatcher on a thread it creates for the service.
void WINAPI ServiceMainThunk(DWORD argc, LPSTR* argv) {
  routineStarted.store(true);
  ServiceMainFn routine = serviceMain.load();
  if (routine != nullptr) routine(argc, argv);
  HANDLE returned = routineReturned.load();
  if (returned != nullptr) ::SetEvent(returned);
}

void WINAPI CtrlHandlerThunk(DWORD control) {
  ServiceCtrlHandlerFn handler = ctrlHandler.load();
  if (handler != nullptr) handler(control);
}

}  // namespace

bool StartServiceCtrlDispatcherA(const ServiceTableEntry* table) {
  // One service per process: a table of one entry and its end.
  if (table == nullptr || table[0].serviceName == nullptr || table[0].serviceProc == nullptr ||
      table[1].serviceName != nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  serviceMain.store(table[0].serviceProc);
  // The dispatcher only reads the name; the table type is not const.
  SERVICE_TABLE_ENTRYA entries[] = {{const_cast<LPSTR>(table[0].serviceName), ServiceMainThunk},
                                    {nullptr, nullptr}};
  HANDLE returned = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  routineReturned.store(returned);
  BOOL dispatched = ::StartServiceCtrlDispatcherA(entries);
  DWORD error = ::GetLastError();
  // The dispatcher returns as soon as the stopped report is in, while the
  // routine may still be leaving its locks. Returning now would let the
  // process exit destroy them under it, so wait for the routine's return;
  // bounded, since nothing may keep a stopped service's process alive.
  if (dispatched != FALSE && routineStarted.load() && returned != nullptr) {
    ::WaitForSingleObject(returned, 5000);
  }
  routineReturned.store(nullptr);
  if (returned != nullptr) ::CloseHandle(returned);
  ::SetLastError(error);
  return dispatched != FALSE;
}

ServiceStatusHandle RegisterServiceCtrlHandlerA(const char* serviceName, ServiceCtrlHandlerFn handler) {
  ctrlHandler.store(handler);
  SERVICE_STATUS_HANDLE handle = ::RegisterServiceCtrlHandlerA(serviceName, CtrlHandlerThunk);
  return reinterpret_cast<ServiceStatusHandle>(handle);
}

bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatusRecord& status) {
  SERVICE_STATUS record{status.dwServiceType, status.dwCurrentState, status.dwControlsAccepted,
                        status.dwWin32ExitCode, status.dwServiceSpecificExitCode, status.dwCheckPoint,
                        status.dwWaitHint};
  return ::SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(handle), &record) != FALSE;
}

// The service manager follows the process it started and no other, so a
// service never hands over (HandOverAvailable): nothing is held back, and
// only a process that is no service hands over, with nothing to move.
void HoldServiceReports(bool) {}

bool MoveServiceMainProcess(std::int64_t, std::string& error) {
  if (!win32::RunByServiceManager()) return true;
  error = "the service manager cannot be told of another process";
  return false;
}

namespace win32 {
bool RunByServiceManager() { return routineStarted.load(); }
}  // namespace win32

}  // namespace platform
