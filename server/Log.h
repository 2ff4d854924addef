#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "server/LogEvent.h"
#include "server/Notices.h"

namespace session {
struct SessionHost;
}

namespace server {

// How the foreground mode writes its records: logfmt (key=value) or one JSON
// object a line.
enum class LogFormat : std::uint8_t { Logfmt, Json };

// One field of a log record: a whole number, a text of any bytes, or a list
// of this program's own names (setting keys, for one), none with a comma.
struct LogField {
  LogField(const char* name, std::int64_t value) : key(name), text(std::to_string(value)), isNumber(true) {}
  LogField(const char* name, std::string value) : key(name), text(std::move(value)) {}
  LogField(const char* name, const char* value) : key(name), text(value) {}
  LogField(const char* name, std::vector<std::string> list) : key(name), items(std::move(list)), isList(true) {}

  const char* key;  // a plain identifier, this program's own
  std::string text;
  std::vector<std::string> items;
  bool isNumber = false;
  bool isList = false;
};

// One record as one line, without its line end: "time=... level=... msg=...
// event=..." and the fields, or the same as a JSON object. The time is RFC
// 3339 UTC with milliseconds. A text is quoted where logfmt needs it; in it a
// byte below 0x20 or above 0x7e is written \u00XX (its Latin-1 character, as
// the admin API shows players' bytes), so a player's name can never start a
// line of its own, and every line is ASCII. A list is a JSON array, and in
// logfmt its items joined by commas (changed=GATHER_TIME,SLEEP_TIME; an empty
// one is "").
std::string FormatLogRecord(LogFormat format, double wallSeconds, NoticeLevel level, LogEvent event,
                            std::string_view message, const std::vector<LogField>& fields);

// The record a log writes when the console's writer had to drop lines.
std::function<std::string(std::uint64_t blocks, std::uint64_t lines)> LogDroppedNote(LogFormat format);

// The foreground mode's log on the console: the notices, the start and stop
// lines, the chat copies and the prices, one record a line. The console's
// writer thread writes it, so that a collector that reads slowly never holds
// the loop. Off (and silent) in the other run modes.
class Log {
 public:
  explicit Log(session::SessionHost& console) : console_(console) {}

  void TurnOn(LogFormat format);
  bool IsOn() const { return on_; }
  LogFormat Format() const { return format_; }

  void Write(NoticeLevel level, LogEvent event, std::string_view message, const std::vector<LogField>& fields = {});

  // Sees every record written, in its parts: a test's look at all of them.
  std::function<void(NoticeLevel, LogEvent, std::string_view, const std::vector<LogField>&)> tap;

 private:
  session::SessionHost& console_;
  bool on_ = false;
  LogFormat format_ = LogFormat::Logfmt;
};

}  // namespace server
