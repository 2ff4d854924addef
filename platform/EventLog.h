#pragma once
#include <cstdint>

// The system's event log, where a service writes its failures.
//
// On Linux it is syslog (the journal under systemd): one record of the
// type's priority (error, warning or information), the source as its
// identity, the strings in order joined by " - ".
// Test hook: with PELVORIN_EVENT_LOG naming a file, each record is appended
// to that file as one line instead: source, type and the strings, separated
// by tabs.
namespace platform {

inline constexpr std::uint16_t kEventlogErrorType = 1;
inline constexpr std::uint16_t kEventlogWarningType = 2;
inline constexpr std::uint16_t kEventlogInformationType = 4;

// 0 is no handle.
using EventSourceHandle = std::uintptr_t;

// serverName null: the local computer. 0 on failure.
EventSourceHandle RegisterEventSourceA(const char* serverName, const char* sourceName);

bool ReportEventA(EventSourceHandle source, std::uint16_t type, std::uint16_t category, std::uint32_t eventId,
                  const void* userSid, std::uint16_t numStrings, std::uint32_t dataSize, const char** strings,
                  const void* rawData);

bool DeregisterEventSource(EventSourceHandle source);

}  // namespace platform
