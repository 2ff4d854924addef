#pragma once
#include <cstddef>

namespace platform {

// size bytes from the system's random source; false when it has none.
bool FillRandom(void* buffer, std::size_t size);

}  // namespace platform
