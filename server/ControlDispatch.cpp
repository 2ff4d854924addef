#include "server/ControlDispatch.h"

#include "server/Drain.h"
#include "server/Reload.h"
#include "server/ServerState.h"

namespace server {

void ServeControlRequests(ServerState& state) {
  ControlRequests::Taken taken = state.requests.Take();
  if (taken.reloadBy != nullptr) Reload(state, taken.reloadBy);
  if (taken.terminateBy != nullptr) AskedToStop(state, taken.terminateBy);
}

}  // namespace server
