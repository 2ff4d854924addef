#include <windows.h>

#include "platform/ConsoleControl.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<ConsoleCtrlHandlerFn> installed{nullptr};

// The system calls this on a thread it creates for each control event.
BOOL WINAPI Thunk(DWORD ctrlType) {
  ConsoleCtrlHandlerFn handler = installed.load();
  return handler != nullptr && handler(ctrlType) != 0 ? TRUE : FALSE;
}

}  // namespace

// Windows has no supervisor's stop or reload to tell apart.
bool SetConsoleCtrlHandler(ConsoleCtrlHandlerFn handler, bool) {
  // The process has one handler of its own; a second call replaces it.
  if (installed.exchange(handler) != nullptr) return true;
  if (::SetConsoleCtrlHandler(Thunk, TRUE) != FALSE) return true;
  installed.store(nullptr);
  return false;
}

}  // namespace platform
