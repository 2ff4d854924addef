#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Sockets.h"

// What the system does when a running server hands its sockets and its state
// to a new process of the program now installed at its path: the new process
// started with those sockets open and nothing else, the state in memory that
// only it can read, and a channel between the two for the few words they
// exchange. On Linux the descriptors keep their numbers; on Windows each
// socket is duplicated for the new process, which holds it under a handle of
// its own (InheritedSocket).
namespace platform {

using ProcessId = std::int64_t;

// Whether this process can hand over; false with why (process 1 of a
// container, whose end takes every other process with it; on Windows a
// service, or a -foreground run, whose supervisor follows this process alone).
bool HandOverAvailable(std::string& why);

// A SIGUSR2 calls onRequest, on a thread of its own. Call before any other
// thread starts, so that every thread leaves the signal to that one. False
// where there is no such signal.
bool CatchHandOverSignal(void (*onRequest)());

// The old process's side.
struct StartedProcess {
  ProcessId pid = 0;
  SocketHandle channel = kInvalidSocket;  // its end of the channel, ours
};
// Starts program with argv (argv[0] included), this process's environment
// and the state; the sockets in `passed` are open in it, every other one of
// ours is closed there. False with why.
bool StartWithHandles(const std::string& program, const std::vector<std::string>& argv, const std::string& state,
                      const std::vector<SocketHandle>& passed, StartedProcess& started, std::string& error);
// The new process's side: whether this process was started to take over,
// and if so its state and its end of the channel. The marks in the
// environment are removed, so that a program this one starts never sees them.
struct TakeOverStart {
  bool started = false;  // by a hand-over
  std::string state;
  SocketHandle channel = kInvalidSocket;
  std::string error;  // started so, but the state could not be read
};
TakeOverStart FindTakeOverStart();
// A socket of `passed` as the old process named it, as this process holds it:
// the same number on Linux, where descriptors keep theirs; on Windows
// kInvalidSocket for one that was not passed.
SocketHandle InheritedSocket(SocketHandle named);

// One line over the channel (no line end in it). False when it did not go out.
bool SendLine(SocketHandle channel, const std::string& line);
// The next line: 1 with it, 0 when none came within timeoutMs, -1 when the
// other side closed its end (or the channel failed).
int ReceiveLine(SocketHandle channel, std::string& line, std::uint32_t timeoutMs);
void CloseChannel(SocketHandle channel);

// A child that said nothing more: killed when it still runs after graceMs,
// then reaped. How it ended, as a sentence's end ("exited with status 3",
// "was killed by signal 9").
std::string EndChild(ProcessId pid, std::uint32_t graceMs);

// What an inherited descriptor turned out to be.
enum class InheritedKind { NotSocket, Listener, Connected };
// The socket's kind and its local port.
InheritedKind DescribeInherited(SocketHandle socket, int& localPort);

// Ends the process at once with status: no exit-time clean-up, nothing
// closed or reset but by the system, which leaves every socket that another
// process holds as it is. Standard output and error are flushed first.
[[noreturn]] void ExitNow(int status);

ProcessId CurrentProcessId();

}  // namespace platform
