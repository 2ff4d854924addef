#include "platform/TcpOwners.h"

namespace platform {

// The owner of a socket is not told here: nothing is found.
std::vector<TcpHolder> LoopbackListenersOn(int, bool) { return {}; }

bool FarEndUsers(SocketHandle, std::vector<std::uint32_t>& users, std::string& why) {
  users.clear();
  why = "this system does not tell who holds a socket";
  return false;
}

}  // namespace platform
