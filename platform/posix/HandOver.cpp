#include "platform/HandOver.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace platform {
namespace {

// Where the new process finds its state and its channel: "STATE:CHANNEL".
constexpr char kHandOverVariable[] = "PELVORIN_HANDOVER";
// A state larger than this is no state this program wrote.
constexpr off_t kMaxStateBytes = off_t{1} << 30;

int Fd(SocketHandle handle) { return static_cast<int>(handle); }

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The state in a file that lives in memory only, read from its start.
int StateFile(const std::string& state, std::string& error) {
  int fd = ::memfd_create("pelvorin-handover", MFD_CLOEXEC);
  // Some sandboxes refuse memfd_create: a nameless file in /tmp does the same.
  if (fd < 0) fd = ::open("/tmp", O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = ErrnoText("cannot make a file for the state");
    return -1;
  }
  std::size_t written = 0;
  while (written < state.size()) {
    ssize_t n = ::write(fd, state.data() + written, state.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = ErrnoText("cannot write the state");
      ::close(fd);
      return -1;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    error = ErrnoText("cannot rewind the state");
    ::close(fd);
    return -1;
  }
  return fd;
}

// Only async-signal-safe calls between fork and exec: the parent has threads.
[[noreturn]] void RunChild(const char* program, char* const* argv, char* const* envp, const int* keep, int keepCount,
                           int channel) {
  for (int i = 0; i < keepCount; ++i) ::fcntl(keep[i], F_SETFD, 0);
  ::execve(program, argv, envp);
  // Told in digits: strerror is not safe here.
  char text[32] = "FAILED exec ";
  int length = 12;
  int code = errno;
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + code % 10);
    code /= 10;
  } while (code > 0 && count < 11);
  while (count > 0) text[length++] = digits[--count];
  text[length++] = '\n';
  [[maybe_unused]] ssize_t n = ::write(channel, text, static_cast<std::size_t>(length));
  _exit(127);
}

bool ParseTwoNumbers(const char* text, int& first, int& second) {
  char* end = nullptr;
  long a = std::strtol(text, &end, 10);
  if (end == text || *end != ':') return false;
  const char* rest = end + 1;
  long b = std::strtol(rest, &end, 10);
  if (end == rest || *end != '\0' || a < 3 || b < 3 || a > INT_MAX || b > INT_MAX || a == b) return false;
  first = static_cast<int>(a);
  second = static_cast<int>(b);
  return true;
}

}  // namespace

bool HandOverAvailable(std::string& why) {
  if (::getpid() == 1) {
    why = "this server is process 1 (the first process of a container), and every other process ends with it";
    return false;
  }
  return true;
}

bool CatchHandOverSignal(void (*onRequest)()) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR2);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  // The thread blocks every signal: one it did not would end the process by
  // its default action whenever the system chose this thread to take it.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  std::thread([onRequest, set] {
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) == 0) onRequest();
    }
  }).detach();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return true;
}

bool StartWithHandles(const std::string& program, const std::vector<std::string>& argv, const std::string& state,
                      const std::vector<SocketHandle>& passed, StartedProcess& started, std::string& error) {
  if (::access(program.c_str(), X_OK) != 0) {
    error = "cannot run " + program + ": " + std::strerror(errno);
    return false;
  }
  int stateFd = StateFile(state, error);
  if (stateFd < 0) return false;
  int channel[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
    error = ErrnoText("cannot make the channel to the new process");
    ::close(stateFd);
    return false;
  }
  // Everything the child needs is made before the fork.
  std::vector<int> keep;
  keep.reserve(passed.size() + 2);
  for (SocketHandle handle : passed) keep.push_back(Fd(handle));
  keep.push_back(stateFd);
  keep.push_back(channel[1]);
  std::vector<std::string> environment;
  std::string mark = std::string(kHandOverVariable) + "=";
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, mark.c_str(), mark.size()) != 0) environment.emplace_back(*entry);
  }
  environment.push_back(mark + std::to_string(stateFd) + ":" + std::to_string(channel[1]));
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> arguments = argv;
  std::vector<char*> args;
  for (std::string& argument : arguments) args.push_back(argument.data());
  args.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) RunChild(program.c_str(), args.data(), envp.data(), keep.data(), static_cast<int>(keep.size()), channel[1]);
  int forkError = errno;
  ::close(stateFd);
  ::close(channel[1]);
  if (pid < 0) {
    ::close(channel[0]);
    error = std::string("cannot start a new process: ") + std::strerror(forkError);
    return false;
  }
  started.pid = pid;
  started.channel = static_cast<SocketHandle>(channel[0]);
  return true;
}

TakeOverStart FindTakeOverStart() {
  TakeOverStart start;
  const char* value = std::getenv(kHandOverVariable);
  if (value == nullptr) return start;
  start.started = true;
  int stateFd = -1;
  int channel = -1;
  bool parsed = ParseTwoNumbers(value, stateFd, channel);
  ::unsetenv(kHandOverVariable);
  if (!parsed) {
    start.error = "the hand-over's descriptors are not named as two numbers";
    return start;
  }
  // Neither goes on to a process this one starts.
  ::fcntl(channel, F_SETFD, FD_CLOEXEC);
  start.channel = static_cast<SocketHandle>(channel);
  struct stat info {};
  if (::fstat(stateFd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxStateBytes) {
    start.error = "the hand-over's state is not a file of a sensible size";
    ::close(stateFd);
    return start;
  }
  start.state.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < start.state.size()) {
    ssize_t n = ::pread(stateFd, start.state.data() + done, start.state.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(stateFd);
  if (done != start.state.size()) start.error = "the hand-over's state could not be read whole";
  return start;
}

SocketHandle InheritedSocket(SocketHandle named) { return named; }

bool SendLine(SocketHandle channel, const std::string& line) {
  std::string text = line + "\n";
  std::size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = ::send(Fd(channel), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

int ReceiveLine(SocketHandle channel, std::string& line, std::uint32_t timeoutMs) {
  line.clear();
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  // The lines are short and few: a byte at a time keeps what follows a line
  // in the channel for the next call.
  for (;;) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    auto elapsed = static_cast<std::uint64_t>((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
    if (elapsed >= timeoutMs) return 0;
    pollfd wanted{Fd(channel), POLLIN, 0};
    int ready = ::poll(&wanted, 1, static_cast<int>(timeoutMs - elapsed));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return -1;
    if (ready == 0) return 0;
    char byte = 0;
    ssize_t n = ::recv(Fd(channel), &byte, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    if (byte == '\n') return 1;
    if (line.size() < 4096) line += byte;
  }
}

void CloseChannel(SocketHandle channel) {
  if (channel != kInvalidSocket) ::close(Fd(channel));
}

std::string EndChild(ProcessId pid, std::uint32_t graceMs) {
  int status = 0;
  pid_t child = static_cast<pid_t>(pid);
  pid_t done = 0;
  for (std::uint32_t waited = 0; (done = ::waitpid(child, &status, WNOHANG)) == 0 && waited < graceMs; waited += 10) {
    ::usleep(10000);
  }
  if (done == 0) {
    ::kill(child, SIGKILL);
    while ((done = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
  }
  if (done != child) return "could not be waited for";
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was ended by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

InheritedKind DescribeInherited(SocketHandle socket, int& localPort) {
  localPort = 0;
  if (socket == kInvalidSocket || socket > static_cast<SocketHandle>(INT_MAX)) return InheritedKind::NotSocket;
  int fd = Fd(socket);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return InheritedKind::NotSocket;
  int value = 0;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value, &length) != 0 || value != AF_INET) return InheritedKind::NotSocket;
  length = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &length) != 0 || value != SOCK_STREAM) return InheritedKind::NotSocket;
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return InheritedKind::NotSocket;
  localPort = ntohs(local.sin_port);
  length = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &length) != 0) return InheritedKind::NotSocket;
  // A connection whose peer has gone is still one: its next read says so.
  return value != 0 ? InheritedKind::Listener : InheritedKind::Connected;
}

void ExitNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

ProcessId CurrentProcessId() { return ::getpid(); }

}  // namespace platform
