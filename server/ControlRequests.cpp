#include "server/ControlRequests.h"

namespace server {

// The flag goes first and the event after, and the loop resets the event
// before it reads the flags: a request that comes in between wakes it again.
void ControlRequests::AskReload(const char* by) {
  reloadBy_.store(by);
  wake_.Set();
}

void ControlRequests::AskTerminate(const char* by) {
  terminateBy_.store(by);
  wake_.Set();
}

ControlRequests::Taken ControlRequests::Take() {
  wake_.Reset();
  return Taken{reloadBy_.exchange(nullptr), terminateBy_.exchange(nullptr)};
}

ControlRequests& ProcessRequests() {
  static auto* requests = new ControlRequests();  // deliberately never freed
  return *requests;
}

}  // namespace server
