#include <windows.h>

#include <cstdio>

#include "platform/HandOver.h"

namespace platform {
namespace {
constexpr char kNotHere[] = "Windows cannot pass a running server's sockets to a new program";
}  // namespace

bool HandOverAvailable(std::string& why) {
  why = kNotHere;
  return false;
}

bool CatchHandOverSignal(void (*)()) { return false; }

bool StartWithHandles(const std::string&, const std::vector<std::string>&, const std::string&,
                      const std::vector<SocketHandle>&, StartedProcess&, std::string& error) {
  error = kNotHere;
  return false;
}

TakeOverStart FindTakeOverStart() { return {}; }

bool SendLine(SocketHandle, const std::string&) { return false; }
int ReceiveLine(SocketHandle, std::string&, std::uint32_t) { return -1; }
void CloseChannel(SocketHandle) {}
std::string EndChild(ProcessId, std::uint32_t) { return "ended"; }

InheritedKind DescribeInherited(SocketHandle, int& localPort) {
  localPort = 0;
  return InheritedKind::NotSocket;
}

void ExitNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ExitProcess(static_cast<UINT>(status));
}

ProcessId CurrentProcessId() { return static_cast<ProcessId>(GetCurrentProcessId()); }

}  // namespace platform
