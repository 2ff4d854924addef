#pragma once
#include <cstdint>

namespace session {
struct SessionHost;
}

namespace server {

// How much a notice matters: the journal's priority, the event log's type.
enum class NoticeLevel : std::uint8_t { Error, Warning, Info };

// Where notices go in service mode (the journal, the event log). Null in
// console mode, where they are printed on the console instead.
using NoticeSink = void (*)(NoticeLevel level, const char* text);

// Lines for the operator that are not part of the statistics or the chat
// copies: a refused client, a port that cannot be opened, an operator's
// command. Printed on the console in console mode (with its line end), and
// written to the journal as a service.
class Notices {
 public:
  explicit Notices(session::SessionHost& console) : console_(console) {}

  // One line, without its line end.
  void Notify(NoticeLevel level, const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
      ;

  // The journal in service mode; null in console mode and in tests.
  NoticeSink sink = nullptr;

 private:
  session::SessionHost& console_;
};

}  // namespace server
