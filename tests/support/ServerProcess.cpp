#include "support/ServerProcess.h"
#include "support/Deadline.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#ifndef PELVORIN_SERVER_EXE
#define PELVORIN_SERVER_EXE ""
#endif

namespace testing_support {

ServerProcess::ServerProcess(const char* serverCfg) {
  char pattern[] = "/tmp/pelvorin-run-XXXXXX";
  folder_ = mkdtemp(pattern);
  std::filesystem::copy_file(PELVORIN_SERVER_EXE, ExecutablePath());
  if (serverCfg != nullptr) {
    std::FILE* file = std::fopen((folder_ + "/server.cfg").c_str(), "w");
    std::fputs(serverCfg, file);
    std::fclose(file);
  }
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (outputFd_ >= 0) ::close(outputFd_);
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

bool ServerProcess::Start(const std::vector<std::string>& arguments) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return false;
  std::string errors = folder_ + "/stderr";
  pid_ = ::fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    int errorFd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (errorFd >= 0) ::dup2(errorFd, STDERR_FILENO);
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    // Started from another folder: the server must find its server.cfg by itself.
    if (::chdir("/") != 0) _exit(126);
    std::vector<char*> argv;
    std::string path = ExecutablePath();
    argv.push_back(path.data());
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    _exit(127);
  }
  ::close(pipeFds[1]);
  outputFd_ = pipeFds[0];
  return true;
}

std::string ServerProcess::Errors() const {
  std::string text;
  if (std::FILE* file = std::fopen((folder_ + "/stderr").c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
  }
  return text;
}

void ServerProcess::ReadAvailable(int timeoutMs) {
  if (stalled_) {
    ::usleep(static_cast<useconds_t>(timeoutMs) * 1000);
    return;
  }
  if (outputFd_ < 0) return;
  pollfd waiting{outputFd_, POLLIN, 0};
  if (::poll(&waiting, 1, timeoutMs) <= 0) return;
  char buffer[4096];
  ssize_t n = ::read(outputFd_, buffer, sizeof buffer);
  if (n > 0) {
    output_.append(buffer, static_cast<size_t>(n));
  } else {
    ::close(outputFd_);
    outputFd_ = -1;
  }
}

bool ServerProcess::WaitForOutput(const std::string& text, int timeoutMs) {
  Deadline deadline(timeoutMs);
  while (output_.find(text) == std::string::npos) {
    if (deadline.MsLeft() == 0 || outputFd_ < 0) return output_.find(text) != std::string::npos;
    ReadAvailable(deadline.MsLeft());
  }
  return true;
}

bool ServerProcess::StallOutput() {
  if (outputFd_ < 0 || pid_ <= 0) return false;
  stalled_ = true;
  // As small as the system allows, then filled through the server's own end.
  ::fcntl(outputFd_, F_SETPIPE_SZ, 4096);
  int fd = ::open(("/proc/" + std::to_string(pid_) + "/fd/1").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const char filler[256] = {};
  // Down to the last byte: a short line must not fit either.
  for (std::size_t size : {sizeof filler, std::size_t{1}}) {
    while (::write(fd, filler, size) > 0) {
    }
  }
  ::close(fd);
  return true;
}

void ServerProcess::Signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

int ServerProcess::WaitForExit(int timeoutMs) {
  Deadline deadline(timeoutMs);
  while (pid_ > 0) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      while (outputFd_ >= 0 && !stalled_) ReadAvailable(100);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (deadline.MsLeft() == 0) return -1;
    ReadAvailable(std::min(20, deadline.MsLeft()));
  }
  return -1;
}

}  // namespace testing_support
