#include "session/ConsoleText.h"

namespace session {

std::size_t EscapeControlBytes(const char* text, char* out, std::size_t size) {
  if (size == 0) return 0;
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::size_t length = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    auto byte = static_cast<unsigned char>(*p);
    bool control = byte < 0x20 || byte == 0x7f;
    std::size_t needed = control ? 4 : 1;
    if (length + needed >= size) break;
    if (control) {
      out[length++] = '\\';
      out[length++] = 'x';
      out[length++] = kHexDigits[byte >> 4];
      out[length++] = kHexDigits[byte & 0x0f];
    } else {
      out[length++] = *p;
    }
  }
  out[length] = '\0';
  return length;
}

}  // namespace session
