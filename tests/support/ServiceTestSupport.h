#pragma once
// Helpers for the service frame, installer and dispatcher tests: a scratch
// folder, the socket a service sends its readiness notices to, and programs
// run without a shell. Header-only, so that both test executables can use it.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace testing_support {

// A folder of its own under /tmp, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/pelvorin-test-XXXXXX";
    path_ = mkdtemp(pattern) != nullptr ? pattern : "";
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void WriteWholeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A datagram socket bound where a service manager would listen for sd_notify
// messages: a path, or an abstract name when the address starts with "@".
class NotifyListener {
 public:
  explicit NotifyListener(std::string address) : address_(std::move(address)) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    std::memcpy(name.sun_path, address_.c_str(), address_.size());
    if (address_[0] == '@') name.sun_path[0] = '\0';
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size());
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&name), length) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~NotifyListener() {
    if (fd_ >= 0) close(fd_);
  }
  NotifyListener(const NotifyListener&) = delete;
  NotifyListener& operator=(const NotifyListener&) = delete;

  bool IsBound() const { return fd_ >= 0; }
  const std::string& Address() const { return address_; }

  // The next message, or nothing when none comes within timeoutMs.
  std::optional<std::string> Next(int timeoutMs = 5000) {
    pollfd ready{fd_, POLLIN, 0};
    if (fd_ < 0 || poll(&ready, 1, timeoutMs) != 1) return std::nullopt;
    char buffer[4096];
    ssize_t size = recv(fd_, buffer, sizeof buffer, 0);
    if (size < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(size));
  }

  // Messages up to and including the first that starts with prefix; stops
  // early when one does not come within timeoutMs.
  std::vector<std::string> Until(const std::string& prefix, int timeoutMs = 5000) {
    std::vector<std::string> messages;
    while (std::optional<std::string> message = Next(timeoutMs)) {
      messages.push_back(*message);
      if (message->rfind(prefix, 0) == 0) break;
    }
    return messages;
  }

 private:
  std::string address_;
  int fd_ = -1;
};

// A program started without a shell, its standard output (and error, when
// asked) going to a file.
class ChildProcess {
 public:
  // environment: NAME=value entries that replace or add to this process's;
  // an entry "NAME" alone removes that variable.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, const std::string& outputPath, bool withErrors) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string text = *entry;
      std::string name = text.substr(0, text.find('='));
      bool replaced = false;
      for (const std::string& change : environment) replaced |= change.substr(0, change.find('=')) == name;
      if (!replaced) env.push_back(text);
    }
    for (const std::string& change : environment) {
      if (change.find('=') != std::string::npos) env.push_back(change);
    }
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : args) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (withErrors) {
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  bool Signal(int signal) const { return pid_ > 0 && kill(pid_, signal) == 0; }

  // The exit status, or nothing when the program has not ended within
  // timeoutMs (then it is killed) or was ended by a signal.
  std::optional<int> Wait(int timeoutMs = 10000) {
    if (pid_ <= 0) return std::nullopt;
    int status = 0;
    for (int waited = 0; waitpid(pid_, &status, WNOHANG) == 0; waited += 10) {
      if (waited >= timeoutMs) return std::nullopt;  // the destructor kills it
      usleep(10000);
    }
    pid_ = -1;
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace testing_support
