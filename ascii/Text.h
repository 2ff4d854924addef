#pragma once
// ASCII text as the server and its tools read it, all in the same way:
// blanks, hex digits, letters without regard to case.
#include <string_view>

namespace ascii {

// The text without the blanks at either end: spaces and tabs, unless told
// which characters count as blanks.
inline constexpr std::string_view kBlanks = " \t";
std::string_view TrimBlanks(std::string_view text, std::string_view blanks = kBlanks);

// 0 to 15 for a hex digit of either case, -1 for anything else.
int HexDigitValue(char c);

// Whether `text` is `lowercase` but for the case of its ASCII letters: header
// names, the Authorization scheme, media types and host names are read so.
bool SameLetters(std::string_view text, std::string_view lowercase);

}  // namespace ascii
