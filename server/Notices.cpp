#include "server/Notices.h"

#include <cstdarg>
#include <cstdio>

#include "server/ServerState.h"

namespace server {

void Notify(ServerState& state, NoticeLevel level, const char* format, ...) {
  char text[512];
  std::va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  state.PrintLine(text);
  if (state.noticeSink != nullptr) state.noticeSink(level, text);
}

}  // namespace server
