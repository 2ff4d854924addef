#include <windows.h>

#include "platform/ConsoleControl.h"

#include <atomic>

#include "platform/win32/Supervision.h"

namespace platform {
namespace {

std::atomic<ConsoleCtrlHandlerFn> installed{nullptr};
std::atomic<bool> supervised{false};

// The system calls this on a thread it creates for each control event.
BOOL WINAPI Thunk(DWORD ctrlType) {
  ConsoleCtrlHandlerFn handler = installed.load();
  return handler != nullptr && handler(ctrlType) != 0 ? TRUE : FALSE;
}

}  // namespace

// Windows has no supervisor's stop or reload to tell apart; a supervised run
// is noted, since it cannot hand over.
bool SetConsoleCtrlHandler(ConsoleCtrlHandlerFn handler, bool supervisedRun) {
  if (supervisedRun) supervised.store(true);
  // The process has one handler of its own; a second call replaces it.
  if (installed.exchange(handler) != nullptr) return true;
  if (::SetConsoleCtrlHandler(Thunk, TRUE) != FALSE) return true;
  installed.store(nullptr);
  return false;
}

namespace win32 {
bool RunBySupervisor() { return supervised.load(); }
}  // namespace win32

}  // namespace platform
