#include <windows.h>

#include "platform/EventLog.h"

namespace platform {

EventSourceHandle RegisterEventSourceA(const char* serverName, const char* sourceName) {
  return reinterpret_cast<EventSourceHandle>(::RegisterEventSourceA(serverName, sourceName));
}

bool ReportEventA(EventSourceHandle source, std::uint16_t type, std::uint16_t category, std::uint32_t eventId,
                  const void* userSid, std::uint16_t numStrings, std::uint32_t dataSize, const char** strings,
                  const void* rawData) {
  // The call only reads the SID and the data; its parameters are not const.
  return ::ReportEventA(reinterpret_cast<HANDLE>(source), type, category, eventId, const_cast<PSID>(userSid),
                        numStrings, dataSize, strings, const_cast<LPVOID>(rawData)) != FALSE;
}

bool DeregisterEventSource(EventSourceHandle source) {
  return ::DeregisterEventSource(reinterpret_cast<HANDLE>(source)) != FALSE;
}

}  // namespace platform
