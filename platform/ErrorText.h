#pragma once
#include <cstdint>

// The system's texts for error codes.
namespace platform {

inline constexpr std::uint32_t kFormatMessageAllocateBuffer = 0x00000100;
inline constexpr std::uint32_t kFormatMessageFromSystem = 0x00001000;
inline constexpr std::uint32_t kFormatMessageArgumentArray = 0x00002000;

// The system's text for messageId, ending in "\r\n", into a buffer that the
// system allocates (*text, release it with LocalFree); its length without the
// NUL, or 0 when there is no text. Only the three flags above, no source and
// no arguments. On Linux: errno texts in English, and the service manager's
// codes of ServiceControl.h.
std::uint32_t FormatMessageA(std::uint32_t flags, std::uint32_t messageId, std::uint32_t languageId, char** text);

void LocalFree(char* text);

}  // namespace platform
