#pragma once
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// What the monitor port says, made safe and readable for a terminal, a log
// file or a script.
namespace monitor {

struct Status {
  long long clients = 0;
  long long sessions = 0;
  long long gathered = 0;
  bool operator==(const Status&) const = default;
};

// "CLIENTS: a   SESSIONS: b   GATHERED: c", or nothing for any other text.
std::optional<Status> ParseStatus(std::string_view text);

// Printable ASCII as it is; a backslash and every other byte as \\ and \xNN,
// so that text from players never drives the terminal.
std::string Escaped(std::string_view text);
// A JSON string literal in ASCII; bytes above 0x7F are taken as Latin-1.
std::string JsonString(std::string_view text);

enum class Style { Terminal, Lines, Json };

// The watch command's output: status and chat lines as they arrive.
class WatchDisplay {
 public:
  WatchDisplay(Style style, std::FILE* out) : style_(style), out_(out) {}

  void ShowStatus(const Status& status);
  void ShowChat(std::string_view line);
  // Leaves the terminal with the cursor on a fresh line.
  void Finish();

 private:
  void DrawStatusLine();

  Style style_;
  std::FILE* out_;
  std::optional<Status> last_;
  std::string lastClock_;  // when the shown status line arrived
  bool lineOpen_ = false;  // the terminal's status line is drawn, without a line end
};

}  // namespace monitor
