#include <windows.h>

#include "platform/ServiceManager.h"

namespace platform {
namespace {

SC_HANDLE ToHandle(ScHandle handle) { return reinterpret_cast<SC_HANDLE>(handle); }
ScHandle FromHandle(SC_HANDLE handle) { return reinterpret_cast<ScHandle>(handle); }

// DWORD is unsigned long here, so the record is copied field by field.
void CopyStatus(const SERVICE_STATUS& from, ServiceStatusRecord* to) {
  to->dwServiceType = from.dwServiceType;
  to->dwCurrentState = from.dwCurrentState;
  to->dwControlsAccepted = from.dwControlsAccepted;
  to->dwWin32ExitCode = from.dwWin32ExitCode;
  to->dwServiceSpecificExitCode = from.dwServiceSpecificExitCode;
  to->dwCheckPoint = from.dwCheckPoint;
  to->dwWaitHint = from.dwWaitHint;
}

}  // namespace

ScHandle OpenSCManagerA(const char* machineName, const char* databaseName, std::uint32_t desiredAccess) {
  return FromHandle(::OpenSCManagerA(machineName, databaseName, desiredAccess));
}

ScHandle CreateServiceA(ScHandle manager, const char* serviceName, const char* displayName,
                        std::uint32_t desiredAccess, std::uint32_t serviceType, std::uint32_t startType,
                        std::uint32_t errorControl, const char* binaryPathName, const char* loadOrderGroup,
                        std::uint32_t* tagId, const char* dependencies, const char* serviceStartName,
                        const char* password) {
  DWORD tag = 0;
  SC_HANDLE service = ::CreateServiceA(ToHandle(manager), serviceName, displayName, desiredAccess, serviceType,
                                       startType, errorControl, binaryPathName, loadOrderGroup,
                                       tagId != nullptr ? &tag : nullptr, dependencies, serviceStartName,
                                       password);
  if (service != nullptr && tagId != nullptr) *tagId = tag;
  return FromHandle(service);
}

ScHandle OpenServiceA(ScHandle manager, const char* serviceName, std::uint32_t desiredAccess) {
  return FromHandle(::OpenServiceA(ToHandle(manager), serviceName, desiredAccess));
}

bool ControlService(ScHandle service, std::uint32_t control, ServiceStatusRecord* status) {
  SERVICE_STATUS record{};
  if (::ControlService(ToHandle(service), control, &record) == FALSE) return false;
  CopyStatus(record, status);
  return true;
}

bool QueryServiceStatus(ScHandle service, ServiceStatusRecord* status) {
  SERVICE_STATUS record{};
  if (::QueryServiceStatus(ToHandle(service), &record) == FALSE) return false;
  CopyStatus(record, status);
  return true;
}

bool DeleteService(ScHandle service) { return ::DeleteService(ToHandle(service)) != FALSE; }

bool CloseServiceHandle(ScHandle handle) { return ::CloseServiceHandle(ToHandle(handle)) != FALSE; }

}  // namespace platform
