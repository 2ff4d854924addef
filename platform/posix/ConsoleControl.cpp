#include "platform/ConsoleControl.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

namespace platform {
namespace {

std::uint32_t ControlTypeOf(int signal, bool supervised) {
  switch (signal) {
    // SIGTERM is how service managers and container runtimes ask for a stop,
    // and they read any status but 0 as a failure. As PID 1 in a container a
    // signal's default action does nothing at all, so dying by it is no way out.
    case SIGINT: return kCtrlCEvent;
    case SIGTERM: return supervised ? kCtrlTerminateEvent : kCtrlCEvent;
    case SIGQUIT: return kCtrlBreakEvent;
    default: return supervised ? kCtrlReloadEvent : kCtrlCloseEvent;  // SIGHUP
  }
}

sigset_t ControlSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGQUIT);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGTERM);
  return set;
}

// Ends the process the way the signal would have without a handler.
[[noreturn]] void DieBy(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signal);
  _exit(128 + signal);
}

}  // namespace

bool SetConsoleCtrlHandler(ConsoleCtrlHandlerFn handler, bool supervised) {
  // The signals wait blocked in every thread until the handler thread takes
  // them with sigwait, so the handler runs as ordinary code and may printf.
  sigset_t set = ControlSignals();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  std::thread([handler, set, supervised] {
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) continue;
      if (!handler(ControlTypeOf(signal, supervised))) DieBy(signal);
    }
  }).detach();
  return true;
}

}  // namespace platform
