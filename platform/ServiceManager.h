#pragma once
#include <cstdint>

#include "platform/ServiceControl.h"

// The manager side of the service manager: registering, stopping, querying
// and deleting a service. Every call that fails sets the last error.
//
// On Linux a service is a systemd unit file "<name>.service" in the system
// unit folder, and systemctl (run without a shell) stops, queries and
// reloads. Two environment variables redirect both for the test suite:
// PELVORIN_UNIT_DIR (default /etc/systemd/system) and PELVORIN_SYSTEMCTL
// (default /usr/bin/systemctl, else /bin/systemctl). The Debian package puts
// its unit in /lib/systemd/system (PELVORIN_PACKAGE_UNIT_DIR for the tests):
// that service is the package's to create and delete.
namespace platform {

inline constexpr std::uint32_t kScManagerAllAccess = 0xF003F;
inline constexpr std::uint32_t kServiceAllAccess = 0xF01FF;
inline constexpr std::uint32_t kServiceDemandStart = 3;
inline constexpr std::uint32_t kServiceErrorNormal = 1;

// A manager or service handle; 0 is no handle.
using ScHandle = std::uintptr_t;

// On Linux: fails unless the unit folder can be written.
ScHandle OpenSCManagerA(const char* machineName, const char* databaseName, std::uint32_t desiredAccess);

// On Linux: writes a hardened notify unit that runs binaryPathName (one
// program path, in double quotes or not, without arguments) as a dynamic
// unprivileged user, enabled for no target (demand start), then reloads
// systemd. Only an own-process, demand-start service with no account, group
// or dependencies can be made that way. kErrorServiceExists when the unit
// file is there already, or the package's unit.
ScHandle CreateServiceA(ScHandle manager, const char* serviceName, const char* displayName,
                        std::uint32_t desiredAccess, std::uint32_t serviceType, std::uint32_t startType,
                        std::uint32_t errorControl, const char* binaryPathName, const char* loadOrderGroup,
                        std::uint32_t* tagId, const char* dependencies, const char* serviceStartName,
                        const char* password);

// kErrorServiceDoesNotExist when the service is not installed. On Linux
// kErrorUnitOfPackage (UnitFile.h) when only the package's unit is there.
ScHandle OpenServiceA(ScHandle manager, const char* serviceName, std::uint32_t desiredAccess);

// Only kServiceControlStop. True when the stop request was accepted, with the
// service's state in status; kErrorServiceNotActive when it does not run.
// On Linux the stop is queued (systemctl stop --no-block).
bool ControlService(ScHandle service, std::uint32_t control, ServiceStatusRecord* status);

// The current state into status. On Linux from the unit's ActiveState:
// activating, deactivating and inactive or failed are the start-pending,
// stop-pending and stopped states, active and reloading the running state.
bool QueryServiceStatus(ScHandle service, ServiceStatusRecord* status);

// On Linux: deletes the unit file, then reloads systemd.
bool DeleteService(ScHandle service);

bool CloseServiceHandle(ScHandle handle);

}  // namespace platform
