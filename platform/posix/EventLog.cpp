#include "platform/EventLog.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace platform {
namespace {

struct EventSource {
  std::string name;
};

// The identity that openlog keeps is process-wide: one record at a time.
std::mutex syslogLock;

int PriorityOf(std::uint16_t type) {
  if (type == kEventlogErrorType) return LOG_ERR;
  return type == kEventlogWarningType ? LOG_WARNING : LOG_INFO;
}

}  // namespace

EventSourceHandle RegisterEventSourceA(const char*, const char* sourceName) {
  return reinterpret_cast<EventSourceHandle>(new EventSource{sourceName});
}

bool ReportEventA(EventSourceHandle source, std::uint16_t type, std::uint16_t, std::uint32_t, const void*,
                  std::uint16_t numStrings, std::uint32_t, const char** strings, const void*) {
  if (source == 0) return false;
  const std::string& name = reinterpret_cast<EventSource*>(source)->name;
  const char* testLog = std::getenv("PELVORIN_EVENT_LOG");
  if (testLog != nullptr && testLog[0] != '\0') {
    std::string line = name + "\t" + std::to_string(type);
    for (std::uint16_t i = 0; i < numStrings; ++i) line += std::string("\t") + strings[i];
    std::FILE* file = std::fopen(testLog, "a");
    if (file == nullptr) return false;
    std::fprintf(file, "%s\n", line.c_str());
    return std::fclose(file) == 0;
  }
  std::string message;
  for (std::uint16_t i = 0; i < numStrings; ++i) message += (i == 0 ? "" : " - ") + std::string(strings[i]);
  std::lock_guard<std::mutex> lock(syslogLock);
  openlog(name.c_str(), LOG_PID, LOG_DAEMON);
  syslog(PriorityOf(type), "%s", message.c_str());
  closelog();
  return true;
}

bool DeregisterEventSource(EventSourceHandle source) {
  delete reinterpret_cast<EventSource*>(source);
  return source != 0;
}

}  // namespace platform
