#include "Output.h"

#include <charconv>

#include "System.h"

namespace monitor {
namespace {

constexpr const char* kClearLine = "\r\x1b[K";

bool TakeNumber(std::string_view& text, long long& value) {
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failure != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

bool TakeWord(std::string_view& text, std::string_view word) {
  if (!text.starts_with(word)) return false;
  text.remove_prefix(word.size());
  return true;
}

std::string StatusText(const Status& status) {
  return "CLIENTS: " + std::to_string(status.clients) + "   SESSIONS: " + std::to_string(status.sessions) +
         "   GATHERED: " + std::to_string(status.gathered);
}

}  // namespace

std::optional<Status> ParseStatus(std::string_view text) {
  Status status;
  if (TakeWord(text, "CLIENTS: ") && TakeNumber(text, status.clients) &&
      TakeWord(text, "   SESSIONS: ") && TakeNumber(text, status.sessions) &&
      TakeWord(text, "   GATHERED: ") && TakeNumber(text, status.gathered) && text.empty()) {
    return status;
  }
  return std::nullopt;
}

std::string Escaped(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out;
}

std::string JsonString(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out + "\"";
}

void WatchDisplay::ShowStatus(const Status& status) {
  std::string clock = LocalClock();
  bool changed = !last_ || !(*last_ == status);
  if (style_ == Style::Terminal) {
    // Redrawn when the time moves on too: a ticking clock shows the server is alive.
    if (!changed && clock == lastClock_) return;
    last_ = status;
    lastClock_ = clock;
    DrawStatusLine();
  } else if (changed) {
    last_ = status;
    if (style_ == Style::Json) {
      std::fprintf(out_,
                   "{\"type\":\"status\",\"time\":\"%s\",\"clients\":%lld,\"sessions\":%lld,"
                   "\"gathered\":%lld}\n",
                   LocalIsoTime().c_str(), status.clients, status.sessions, status.gathered);
    } else {
      std::fprintf(out_, "%s %s\n", clock.c_str(), StatusText(status).c_str());
    }
  }
  std::fflush(out_);
}

void WatchDisplay::ShowChat(std::string_view line) {
  if (style_ == Style::Json) {
    // The server writes "name: text"; a name may hold ": " itself, so the
    // first one is only the likely split, and the whole line comes along.
    size_t split = line.find(": ");
    std::string fields = ",\"line\":" + JsonString(line);
    if (split != std::string_view::npos) {
      fields += ",\"name\":" + JsonString(line.substr(0, split));
      fields += ",\"text\":" + JsonString(line.substr(split + 2));
    }
    std::fprintf(out_, "{\"type\":\"chat\",\"time\":\"%s\"%s}\n", LocalIsoTime().c_str(), fields.c_str());
  } else {
    if (lineOpen_) std::fputs(kClearLine, out_);
    std::fprintf(out_, "%s %s\n", LocalClock().c_str(), Escaped(line).c_str());
    lineOpen_ = false;
    if (style_ == Style::Terminal && last_) DrawStatusLine();
  }
  std::fflush(out_);
}

void WatchDisplay::Finish() {
  if (lineOpen_) std::fputs("\n", out_);
  lineOpen_ = false;
  std::fflush(out_);
}

void WatchDisplay::DrawStatusLine() {
  std::fprintf(out_, "%s%s %s", kClearLine, lastClock_.c_str(), StatusText(*last_).c_str());
  lineOpen_ = true;
}

}  // namespace monitor
