#include "server/Notices.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "server/Log.h"
#include "session/SessionHost.h"

namespace server {

void Notices::Notify(NoticeLevel level, LogEvent event, const char* format, ...) {
  char text[512];
  std::va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  Tell(level, event, text);
}

void Notices::Tell(NoticeLevel level, LogEvent event, std::string_view text) { Tell(level, event, text, {}); }

void Notices::Tell(NoticeLevel level, LogEvent event, std::string_view text, const std::vector<LogField>& fields) {
  std::string line(text);
  console_.PrintLine(line.c_str());
  if (sink != nullptr) sink(level, line.c_str());
  if (log != nullptr) log->Write(level, event, text, fields);
}

}  // namespace server
