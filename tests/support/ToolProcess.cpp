#include "support/ToolProcess.h"
#include "support/Deadline.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace testing_support {
namespace {

// The argument vector, built before fork: the child of a threaded test
// should do no more than exec.
class Argv {
 public:
  Argv(const std::string& executable, const std::vector<std::string>& arguments) : strings_(arguments) {
    strings_.insert(strings_.begin(), executable);
    for (std::string& text : strings_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
  }
  [[noreturn]] void Exec() {
    ::execv(pointers_[0], pointers_.data());
    _exit(127);
  }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

}  // namespace

ToolProcess::~ToolProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (outputFd_ >= 0) ::close(outputFd_);
  if (errorFd_ >= 0) ::close(errorFd_);
}

bool ToolProcess::Start(const std::vector<std::string>& arguments) {
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  if (::pipe2(err, O_CLOEXEC) != 0) return false;
  Argv argv(executable_, arguments);
  pid_ = ::fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    int empty = ::open("/dev/null", O_RDONLY);
    ::dup2(empty, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    argv.Exec();
  }
  ::close(out[1]);
  ::close(err[1]);
  outputFd_ = out[0];
  errorFd_ = err[0];
  return true;
}

bool ToolProcess::StartOnTerminal(const std::vector<std::string>& arguments) {
  Argv argv(executable_, arguments);
  int master = -1;
  pid_ = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid_ < 0) return false;
  if (pid_ == 0) argv.Exec();
  outputFd_ = master;
  return true;
}

void ToolProcess::WriteToTerminal(std::string_view text) {
  if (outputFd_ >= 0 && ::write(outputFd_, text.data(), text.size()) < 0) return;
}

void ToolProcess::ReadAvailable(int timeoutMs) {
  pollfd waiting[2] = {{outputFd_, POLLIN, 0}, {errorFd_, POLLIN, 0}};
  if (::poll(waiting, 2, timeoutMs) <= 0) return;
  for (int i = 0; i < 2; ++i) {
    if (waiting[i].revents == 0) continue;
    int& fd = i == 0 ? outputFd_ : errorFd_;
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      (i == 0 ? output_ : errors_).append(buffer, static_cast<size_t>(n));
    } else {  // end of the pipe, or EIO once a terminal's program has gone
      ::close(fd);
      fd = -1;
    }
  }
}

bool ToolProcess::WaitForOutput(const std::string& text, int timeoutMs) {
  Deadline deadline(timeoutMs);
  while (output_.find(text) == std::string::npos) {
    if (deadline.MsLeft() == 0 || (outputFd_ < 0 && errorFd_ < 0)) return false;
    ReadAvailable(deadline.MsLeft());
  }
  return true;
}

void ToolProcess::Signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

int ToolProcess::WaitForExit(int timeoutMs) {
  Deadline deadline(timeoutMs);
  while (pid_ > 0) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      for (int i = 0; i < 50 && (outputFd_ >= 0 || errorFd_ >= 0); ++i) ReadAvailable(100);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (deadline.MsLeft() == 0) return -1;
    ReadAvailable(std::min(20, deadline.MsLeft()));
  }
  return -1;
}

}  // namespace testing_support
