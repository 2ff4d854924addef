#include "bans/BanFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Files.h"
#include "ascii/Text.h"
#include "bans/UtcTime.h"

namespace bans {
namespace {

constexpr std::string_view kHeader =
    "# Bans of Pelvorin Server, one a line: ADDRESS[/PREFIX] UNTIL [REASON]\n"
    "# UNTIL is \"never\" or a UTC time such as 2030-01-31T18:00:00Z. The server\n"
    "# rewrites this file on every change: edit it only while the server is stopped.\n";

// A line of a file written on Windows ends in a carriage return.
constexpr std::string_view kBlanks = " \t\r";

bool IsBlank(char c) { return kBlanks.find(c) != std::string_view::npos; }

// A reason stays on its line: backslashes and control bytes are written as
// \\ and \xNN, and so are blanks at either end, which the reader trims.
std::string Escape(std::string_view reason) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < reason.size(); ++i) {
    char c = reason[i];
    auto byte = static_cast<unsigned char>(c);
    bool atEnd = i == 0 || i + 1 == reason.size();
    if (c == '\\') {
      out += "\\\\";
    } else if (byte < 0x20 || byte == 0x7F || (c == ' ' && atEnd)) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// A backslash that starts neither \\ nor \xNN (a hand-written path) stays as it is.
std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
               ascii::HexDigitValue(text[i + 2]) >= 0 && ascii::HexDigitValue(text[i + 3]) >= 0) {
      out += static_cast<char>(ascii::HexDigitValue(text[i + 2]) * 16 + ascii::HexDigitValue(text[i + 3]));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string_view NextField(std::string_view& rest) {
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
  std::size_t end = 0;
  while (end < rest.size() && !IsBlank(rest[end])) ++end;
  std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end);
  return field;
}

bool ParseLine(std::string_view line, Ban& ban, std::string& error) {
  std::string_view rest = line;
  std::string_view address = NextField(rest);
  if (!net::ParseAddressRange(address, ban.range, error)) return false;
  std::string_view until = NextField(rest);
  std::int64_t end = 0;
  if (until == "never") {
    ban.until.reset();
  } else if (ParseUtc(until, end)) {
    ban.until = end;
  } else {
    if (until.empty()) {
      error = "the end of the ban is missing: \"never\" or a UTC time such as 2030-01-31T18:00:00Z";
    } else {
      error = '"';
      error += Escape(until);
      error += "\" is neither \"never\" nor a UTC time such as 2030-01-31T18:00:00Z";
    }
    return false;
  }
  ban.reason = Unescape(ascii::TrimBlanks(rest, kBlanks));
  return true;
}

}  // namespace

std::string BanFileText(const BanList& bans, std::int64_t now) {
  std::string text(kHeader);
  for (const Ban& ban : bans.Bans()) {
    if (!ban.HoldsAt(now)) continue;
    text += net::FormatRange(ban.range);
    text += ' ';
    text += ban.until ? FormatUtc(*ban.until) : "never";
    if (!ban.reason.empty()) {
      text += ' ';
      text += Escape(ban.reason);
    }
    text += '\n';
  }
  return text;
}

bool ParseBanFileText(std::string_view text, std::int64_t now, BanList& bans, int& line, std::string& error) {
  BanList read;
  line = 0;
  while (!text.empty()) {
    ++line;
    std::size_t end = text.find('\n');
    std::string_view current = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (current.find('\0') != std::string_view::npos) {
      error = "a NUL byte: this is not a ban file";
      return false;
    }
    std::string_view content = ascii::TrimBlanks(current, kBlanks);
    if (content.empty() || content.front() == '#') continue;
    Ban ban;
    if (!ParseLine(content, ban, error)) return false;
    if (ban.HoldsAt(now)) read.Put(std::move(ban));
  }
  bans = std::move(read);
  return true;
}

BanFileRead LoadBanFile(const std::string& path, std::int64_t now, BanList& bans, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    if (errno == ENOENT) {
      bans = BanList{};
      return BanFileRead::Missing;
    }
    error = path + ": " + std::strerror(errno);
    return BanFileRead::Failed;
  }
  std::string text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  bool readFailed = std::ferror(file) != 0;
  std::fclose(file);
  if (readFailed) {
    error = path + ": cannot be read";
    return BanFileRead::Failed;
  }
  int line = 0;
  std::string why;
  if (!ParseBanFileText(text, now, bans, line, why)) {
    error = path + ":" + std::to_string(line) + ": " + why;
    return BanFileRead::Failed;
  }
  return BanFileRead::Loaded;
}

bool SaveBanFile(const std::string& path, const BanList& bans, std::int64_t now, std::string& error) {
  return platform::WriteFileAtomically(path, BanFileText(bans, now), error);
}

}  // namespace bans
