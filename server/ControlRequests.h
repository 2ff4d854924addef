#pragma once
#include <atomic>
#include <cstdint>

#include "platform/Event.h"

namespace server {

// What another thread asks of the loop besides the plain stop: a reload
// (SIGHUP) and a stop that may drain first (SIGTERM, the service's stop).
// Each is a flag and one event that the loop's wait watches, as it watches
// the stop event; the loop takes them between passes, on its own thread.
// Every call is safe from any thread, also before Create() and after Close().
class ControlRequests {
 public:
  bool Create() { return wake_.Create(); }
  void Close() { wake_.Close(); }
  platform::SocketHandle WaitHandle() const { return wake_.WaitHandle(); }

  // `by` names who asked, for the log; a string of static lifetime.
  void AskReload(const char* by);
  void AskTerminate(const char* by);

  struct Taken {
    const char* reloadBy = nullptr;     // null: no reload was asked
    const char* terminateBy = nullptr;  // null: no stop was asked
  };
  // What was asked since the last look, each once.
  Taken Take();

  // DRAIN_SECONDS as the loop last read it: whether a stop request should
  // come to the loop to drain rather than set the stop event at once.
  void PublishDrainSeconds(std::int32_t seconds) { drainSeconds_.store(seconds); }
  std::int32_t DrainSeconds() const { return drainSeconds_.load(); }

  // Why the stop event was set, told by whoever set it, for the stop line.
  void NoteStopCause(const char* cause) { stopCause_.store(cause); }
  const char* StopCause() const { return stopCause_.load(); }

 private:
  platform::Event wake_;
  std::atomic<const char*> reloadBy_{nullptr};
  std::atomic<const char*> terminateBy_{nullptr};
  std::atomic<std::int32_t> drainSeconds_{0};
  std::atomic<const char*> stopCause_{nullptr};
};

// The program's requests. Never destroyed, like the stop event: a signal may
// come while the process exits.
ControlRequests& ProcessRequests();

}  // namespace server
