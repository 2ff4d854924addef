#include <windows.h>

#include "platform/ErrorText.h"

namespace platform {

std::uint32_t FormatMessageA(std::uint32_t flags, std::uint32_t messageId, std::uint32_t languageId, char** text) {
  *text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument receives the
  // address of the text that the system allocates.
  return ::FormatMessageA(flags, nullptr, messageId, languageId, reinterpret_cast<LPSTR>(text), 0, nullptr);
}

void LocalFree(char* text) { ::LocalFree(text); }

}  // namespace platform
