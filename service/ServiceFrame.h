#pragma once
#include <cstdint>

namespace service {

inline constexpr char kServiceName[] = "PelvorinService";
inline constexpr char kDisplayName[] = "Pelvorin Service";

// Service states, controls and flags, by their service-manager values.
inline constexpr std::uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr std::uint32_t SERVICE_STOPPED = 1;
inline constexpr std::uint32_t SERVICE_START_PENDING = 2;
inline constexpr std::uint32_t SERVICE_STOP_PENDING = 3;
inline constexpr std::uint32_t SERVICE_RUNNING = 4;
inline constexpr std::uint32_t SERVICE_ACCEPT_STOP = 1;
inline constexpr std::uint32_t SERVICE_CONTROL_STOP = 1;
inline constexpr std::uint32_t SERVICE_CONTROL_INTERROGATE = 4;

// Reports the service's state to the service manager; nonzero on success.
// In console mode it does nothing and succeeds.
int ReportServiceStatus(std::uint32_t state, std::uint32_t win32ExitCode, std::uint32_t waitHintMs);

// Writes a failure of the service frame to the system log. Nothing in console mode.
void LogServiceError(const char* text);

// The service's routine, run by the dispatcher on a thread of its own.
void ServiceMain(int argc, char** argv);
void ServiceCtrlHandler(std::uint32_t control);

// Hands the process to the service manager with the one-entry service table.
// Returns nonzero after the service has stopped, or zero at once when the
// process was not started by the service manager.
int StartServiceCtrlDispatcher();

}  // namespace service
