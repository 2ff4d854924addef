#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "server/LogEvent.h"

namespace session {
struct SessionHost;
}

namespace server {

class Log;
struct LogField;

// How much a notice matters: the journal's priority, the event log's type.
enum class NoticeLevel : std::uint8_t { Error, Warning, Info };

// Where notices go in service mode (the journal, the event log). Null in
// console mode, where they are printed on the console instead.
using NoticeSink = void (*)(NoticeLevel level, const char* text);

// Lines for the operator that are not part of the statistics or the chat
// copies: a refused client, a port that cannot be opened, an operator's
// command. Printed on the console in console mode (with its line end),
// written to the journal as a service, and a record of the log in the
// foreground mode.
class Notices {
 public:
  explicit Notices(session::SessionHost& console) : console_(console) {}

  // One line, without its line end; for the log, what it reports.
  void Notify(NoticeLevel level, LogEvent event, const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 4, 5)))
#endif
      ;
  // One line, and for the log the fields a collector can select on. Two
  // overloads rather than a default argument: LogField is not complete here.
  void Tell(NoticeLevel level, LogEvent event, std::string_view text, const std::vector<LogField>& fields);
  void Tell(NoticeLevel level, LogEvent event, std::string_view text);

  // The journal in service mode; null in console mode and in tests.
  NoticeSink sink = nullptr;
  // The log of the foreground mode; null in the other modes.
  Log* log = nullptr;

 private:
  session::SessionHost& console_;
};

}  // namespace server
