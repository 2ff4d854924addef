#pragma once
#include <cstddef>

namespace session {

// Text from the network made safe for the operator's console and log: every
// byte below 0x20 and 0x7f is written as "\xNN" (two lower-case hex digits),
// so a player cannot start a line, clear the screen or set the window title.
// Other bytes, the backslash and 0x80 to 0xff included, are copied as they are.
//
// Writes into out (size bytes, its NUL included) and returns the length
// written. A text that does not fit is cut before the first byte or escape
// that would not fit; 4 * strlen(text) + 1 bytes always suffice.
std::size_t EscapeControlBytes(const char* text, char* out, std::size_t size);

}  // namespace session
