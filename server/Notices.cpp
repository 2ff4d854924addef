#include "server/Notices.h"

#include <cstdarg>
#include <cstdio>

#include "session/SessionHost.h"

namespace server {

void Notices::Notify(NoticeLevel level, const char* format, ...) {
  char text[512];
  std::va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  console_.PrintLine(text);
  if (sink != nullptr) sink(level, text);
}

}  // namespace server
