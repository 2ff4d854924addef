#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Sockets.h"

// Who holds a TCP socket on this machine, as the system tells: the user of
// the socket, and the process where this one may see it (its own, or every
// process for root). Where the system tells nothing (another system, a
// sandbox without /proc/net), nothing is found.
namespace platform {

struct TcpHolder {
  std::uint32_t user = 0;
  int process = 0;      // 0: not seen
  std::string program;  // the process's name, when seen
};

// Who listens on `port` where a connection to 127.0.0.1 would reach: on
// 127.0.0.1, on every address, or on IPv6's. `seekProcess` looks for the
// process too, which costs a walk through every process: for a notice, not
// for every turn.
std::vector<TcpHolder> LoopbackListenersOn(int port, bool seekProcess);

// The users that hold the far end of `connected`, a connection between two
// sockets of this machine: the user of the socket at the far end (the one
// that accepted it, or that it waits in), and of every listener on the
// address and port it reached, which holds it until it is taken. False, with
// why, when the system does not tell or the connection is not there (reset).
bool FarEndUsers(SocketHandle connected, std::vector<std::uint32_t>& users, std::string& why);

}  // namespace platform
