#pragma once
#include <cstdint>

namespace server {

struct ServerState;

// How much a notice matters: the journal's priority, the event log's type.
enum class NoticeLevel : std::uint8_t { Error, Warning, Info };

// Where notices go in service mode (the journal, the event log). Null in
// console mode, where they are printed on the console instead.
using NoticeSink = void (*)(NoticeLevel level, const char* text);

// A line for the operator that is not part of the statistics or the chat
// copies: a refused client, a port that cannot be opened, an operator's
// command. Printed on the console in console mode (with its line end), and
// written to the journal as a service. One line, without its line end.
void Notify(ServerState& state, NoticeLevel level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

}  // namespace server
