#pragma once
#include <cstdint>

#include "platform/ServiceControl.h"
#include "server/Notices.h"

namespace service {

inline constexpr char kServiceName[] = "PelvorinService";
inline constexpr char kDisplayName[] = "Pelvorin Service";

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

// Writes one of the server's notices to the system log with the level's
// priority; unlike a failure it leaves the exit code alone. Nothing in
// console mode, where the server prints its notices itself.
void LogServiceNotice(server::NoticeLevel level, const char* text);

// The service's routine, run by the dispatcher on a thread of its own.
void ServiceMain(int argc, char** argv);
void ServiceCtrlHandler(std::uint32_t control);

// Hands the process to the service manager with the one-entry service table.
// Returns nonzero after the service has stopped, or zero at once when the
// process was not started by the service manager.
int StartServiceCtrlDispatcher();

}  // namespace service
