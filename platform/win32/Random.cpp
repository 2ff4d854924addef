#include <windows.h>
#include <bcrypt.h>

#include "platform/Random.h"

namespace platform {

bool FillRandom(void* buffer, std::size_t size) {
  return BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), static_cast<ULONG>(size),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace platform
