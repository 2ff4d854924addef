#pragma once
#include <cstdint>

#include "platform/ServiceControl.h"

namespace service {

inline constexpr char kServiceName[] = "PelvorinService";
inline constexpr char kDisplayName[] = "Pelvorin Service";

// Service states, controls and flags, by their service-manager values.
inline constexpr std::uint32_t SERVICE_WIN32_OWN_PROCESS = platform::kServiceWin32OwnProcess;
inline constexpr std::uint32_t SERVICE_STOPPED = platform::kServiceStopped;
inline constexpr std::uint32_t SERVICE_START_PENDING = platform::kServiceStartPending;
inline constexpr std::uint32_t SERVICE_STOP_PENDING = platform::kServiceStopPending;
inline constexpr std::uint32_t SERVICE_RUNNING = platform::kServiceRunning;
inline constexpr std::uint32_t SERVICE_ACCEPT_STOP = platform::kServiceAcceptStop;
inline constexpr std::uint32_t SERVICE_CONTROL_STOP = platform::kServiceControlStop;
inline constexpr std::uint32_t SERVICE_CONTROL_INTERROGATE = platform::kServiceControlInterrogate;

// Exit codes of a service that cannot start, by their Windows values; on
// Linux 2 is ENOENT too, and 1610 lies above every errno value.
inline constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t ERROR_BAD_CONFIGURATION = 1610;

// The service's process-wide state. Two threads report (the service thread
// and, through the control handler, the main thread): while the service runs
// these are read and written only under the frame's lock.
extern platform::ServiceStatusRecord serviceStatus;
extern platform::ServiceStatusHandle statusHandle;
extern std::uint32_t checkPoint;     // 1 at the start, never reset
extern std::uint32_t lastErrorCode;  // the last error LogServiceError saw

// The server routine that ServiceMain runs; a test puts a stand-in here.
using ServerRoutine = void (*)(int argc, char** argv);
extern ServerRoutine serviceServerRoutine;

// Reports the service's state to the service manager; nonzero on success.
// In console mode it does nothing and succeeds.
int ReportServiceStatus(std::uint32_t state, std::uint32_t win32ExitCode, std::uint32_t waitHintMs);

// Writes a failure of the service frame to the system log. Nothing in console mode.
void LogServiceError(const char* text);

// Writes a failure of the server's start to the system log as LogServiceError
// does, with code in place of the last error: the service then stops with
// code as its exit code. Nothing in console mode.
void LogServiceFailure(const char* text, std::uint32_t code);

// The service's routine, run by the dispatcher on a thread of its own.
void ServiceMain(int argc, char** argv);
void ServiceCtrlHandler(std::uint32_t control);

// Hands the process to the service manager with the one-entry service table.
// Returns nonzero after the service has stopped, or zero at once when the
// process was not started by the service manager.
int StartServiceCtrlDispatcher();

}  // namespace service
