#pragma once
#include <memory>

#include "platform/Sockets.h"

namespace platform {

// A manual-reset event that a Poller can watch: once set it stays set, and its
// wait handle stays readable. Set() is safe from any thread, also after
// Close(), when it does nothing.
class Event {
 public:
  Event();
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  bool Create();  // false when the system cannot make one
  void Close();
  bool IsOpen() const;
  void Set();
  bool IsSet() const;
  // Back to not set, so that a later Set() wakes a wait again: for an event
  // that carries requests rather than the one stop.
  void Reset();
  // A wait found the handle readable though the event is not set: drops
  // whatever else made it so, else every wait would return at once.
  void DiscardStrayWakeups();
  // Readable once the event is set; kInvalidSocket while it is not open.
  SocketHandle WaitHandle() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
