#include <windows.h>
#include <mmsystem.h>

#include "platform/Tick.h"

namespace platform {

Tick SystemTick() { return ::timeGetTime(); }

}  // namespace platform
