#include "server/Log.h"

#include "bans/UtcTime.h"
#include "platform/Clock.h"
#include "session/SessionHost.h"

namespace server {
namespace {

const char* LevelName(NoticeLevel level) {
  switch (level) {
    case NoticeLevel::Error: return "error";
    case NoticeLevel::Warning: return "warn";
    case NoticeLevel::Info: break;
  }
  return "info";
}

bool Plain(unsigned char byte) { return byte > 0x20 && byte < 0x7f && byte != '"' && byte != '=' && byte != '\\'; }

// logfmt leaves a value bare when nothing in it could end it or start another.
bool NeedsQuotes(std::string_view text) {
  if (text.empty()) return true;
  for (char c : text) {
    if (!Plain(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// The escapes JSON and logfmt's readers share.
void AppendQuoted(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (byte < 0x20 || byte > 0x7e) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

void AppendKey(std::string& out, LogFormat format, const char* key) {
  if (format == LogFormat::Json) {
    out += out.size() > 1 ? ",\"" : "\"";
    out += key;
    out += "\":";
    return;
  }
  if (!out.empty()) out += ' ';
  out += key;
  out += '=';
}

void AppendPair(std::string& out, LogFormat format, const char* key, std::string_view text, bool isNumber) {
  AppendKey(out, format, key);
  if (isNumber || (format == LogFormat::Logfmt && !NeedsQuotes(text))) {
    out += text;
  } else {
    AppendQuoted(out, text);
  }
}

void AppendList(std::string& out, LogFormat format, const char* key, const std::vector<std::string>& items) {
  if (format == LogFormat::Logfmt) {
    std::string joined;
    for (const std::string& item : items) {
      if (!joined.empty()) joined += ',';
      joined += item;
    }
    AppendPair(out, format, key, joined, false);
    return;
  }
  AppendKey(out, format, key);
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    AppendQuoted(out, items[i]);
  }
  out += ']';
}

}  // namespace

std::string FormatLogRecord(LogFormat format, double wallSeconds, NoticeLevel level, LogEvent event,
                            std::string_view message, const std::vector<LogField>& fields) {
  std::string line = format == LogFormat::Json ? "{" : "";
  AppendPair(line, format, "time", bans::FormatUtcMillis(wallSeconds), false);
  AppendPair(line, format, "level", LevelName(level), false);
  AppendPair(line, format, "msg", message, false);
  AppendPair(line, format, "event", LogEventName(event), false);
  for (const LogField& field : fields) {
    if (field.isList) {
      AppendList(line, format, field.key, field.items);
    } else {
      AppendPair(line, format, field.key, field.text, field.isNumber);
    }
  }
  if (format == LogFormat::Json) line += '}';
  return line;
}

std::function<std::string(std::uint64_t, std::uint64_t)> LogDroppedNote(LogFormat format) {
  // Runs on the writer's thread: the wall clock is safe there.
  return [format](std::uint64_t, std::uint64_t lines) {
    return FormatLogRecord(format, platform::WallClockSeconds(), NoticeLevel::Warning, LogEvent::LogDropped,
                           "The log was too slow: " + std::to_string(lines) + " records were not written.",
                           {{"records", static_cast<std::int64_t>(lines)}}) +
           "\n";
  };
}

void Log::TurnOn(LogFormat format) {
  on_ = true;
  format_ = format;
}

void Log::Write(NoticeLevel level, LogEvent event, std::string_view message, const std::vector<LogField>& fields) {
  if (!on_) return;
  if (tap) tap(level, event, message, fields);
  std::string line = FormatLogRecord(format_, platform::WallClockSeconds(), level, event, message, fields);
  console_.consoleWriter.Write(console_.console, session::ConsoleText::Line, line.c_str(), true);
}

}  // namespace server
