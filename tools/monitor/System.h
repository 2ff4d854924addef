#pragma once
#include <string>
#include <string_view>

// The operating-system calls of the monitor tool, in one place: TCP, the
// terminal test, Ctrl+C and the local time.
namespace monitor {

struct Connection {
  int fd = -1;
  bool refused = false;      // every address answered "connection refused"
  bool notLoopback = false;  // loopbackOnly, and the name gives no loopback address
  std::string error;         // why there is no fd
};

// A non-blocking TCP connection to host:port, trying each address the host
// name gives, each within timeoutMs. loopbackOnly: only the addresses of
// this machine's loopback (127.0.0.0/8, ::1) are tried.
Connection ConnectTcp(const std::string& host, int port, int timeoutMs, bool loopbackOnly = false);

enum class ReadStatus { Data, Timeout, Closed, Interrupted, Failed };

// Appends what has arrived to `into`, waiting up to timeoutMs (negative: no
// limit). Once CatchInterrupt has run, Ctrl+C ends the wait.
ReadStatus ReadSome(int fd, std::string& into, int timeoutMs, std::string& error);
bool SendAll(int fd, std::string_view bytes);
void CloseSocket(int fd);  // at once, with a reset

bool StdinIsTerminal();
bool StdoutIsTerminal();

// From now on Ctrl+C, SIGTERM and SIGHUP only end the current ReadSome wait,
// so that the caller can tidy the terminal up and leave.
void CatchInterrupt();
bool Interrupted();

// Waits ms milliseconds; false when Ctrl+C (once caught) ended the wait.
bool PauseMs(int ms);

bool FileExists(const std::string& path);  // anything there, readable or not, a link too
bool IsFolder(const std::string& path);
// The folder of this program, or empty.
std::string OwnFolder();

std::string LocalClock();    // HH:MM:SS
std::string LocalIsoTime();  // 2024-05-01T12:34:56+02:00

}  // namespace monitor
