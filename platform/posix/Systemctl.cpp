#include "platform/posix/Systemctl.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace platform::posix {
namespace {

void ReadAll(int fd, std::string& text) {
  char chunk[256];
  for (;;) {
    ssize_t count = read(fd, chunk, sizeof chunk);
    if (count > 0) {
      text.append(chunk, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      return;
    }
  }
}

}  // namespace

std::string SystemctlPath() {
  const char* hook = std::getenv("PELVORIN_SYSTEMCTL");
  if (hook != nullptr && hook[0] != '\0') return hook;
  // Systems whose /usr is not merged keep it in /bin.
  if (access("/usr/bin/systemctl", X_OK) == 0) return "/usr/bin/systemctl";
  return "/bin/systemctl";
}

bool RunSystemctl(const std::vector<std::string>& arguments, std::string* output) {
  std::string program = SystemctlPath();
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  int pipeFds[2] = {-1, -1};
  if (output != nullptr && pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // A fixed program and fixed arguments: nothing passes through a shell.
  int spawnError = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output != nullptr) {
    close(pipeFds[1]);
    if (spawnError == 0) ReadAll(pipeFds[0], *output);
    close(pipeFds[0]);
  }
  if (spawnError != 0) {
    errno = spawnError;
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) == -1) {
    if (errno != EINTR) return false;
  }
  int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (exitStatus != 0) {
    errno = static_cast<int>(kErrorSystemctlExit + static_cast<std::uint32_t>(exitStatus));
    return false;
  }
  return true;
}

}  // namespace platform::posix
