#include "ProcReader.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_set>

namespace load {
namespace {

// The scheduler's nanoseconds on the CPU, summed over the threads: finer than
// the clock ticks of /proc/PID/stat, which matters for an idle server.
int64_t SchedulerCpuUs(int pid) {
  std::error_code error;
  std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
  if (error) return -1;
  int64_t totalNs = 0;
  for (const auto& task : tasks) {
    std::FILE* file = std::fopen((task.path() / "schedstat").c_str(), "r");
    if (file == nullptr) return -1;
    long long ns = 0;
    int fields = std::fscanf(file, "%lld", &ns);
    std::fclose(file);
    if (fields != 1) return -1;
    totalNs += ns;
  }
  return totalNs / 1000;
}

int64_t StatCpuUs(int pid) {
  std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (file == nullptr) return -1;
  char line[1024];
  bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  // The command name may hold blanks and parentheses: fields follow its last ')'.
  const char* rest = read ? std::strrchr(line, ')') : nullptr;
  unsigned long long user = 0, system = 0;
  if (rest == nullptr ||
      std::sscanf(rest + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2) {
    return -1;
  }
  long ticks = ::sysconf(_SC_CLK_TCK);
  return static_cast<int64_t>((user + system) * 1000000ull / static_cast<unsigned long long>(ticks));
}

int64_t StatusField(int pid, const char* name) {
  std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (file == nullptr) return -1;
  char line[256];
  int64_t value = -1;
  size_t nameLength = std::strlen(name);
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strncmp(line, name, nameLength) == 0 && line[nameLength] == ':') {
      value = std::atoll(line + nameLength + 1);
      break;
    }
  }
  std::fclose(file);
  return value;
}

int64_t CountFds(int pid) {
  std::error_code error;
  std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", error);
  if (error) return -1;
  int64_t count = 0;
  for (auto it = fds; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return -1;
    ++count;
  }
  return count;
}

// Inodes of the sockets in /proc/PID/fd ("socket:[inode]").
bool SocketInodes(int pid, std::unordered_set<unsigned long>& inodes) {
  std::error_code error;
  std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", error);
  if (error) return false;
  for (auto it = fds; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return false;
    std::string target = std::filesystem::read_symlink(it->path(), error).string();
    unsigned long inode = 0;
    if (!error && std::sscanf(target.c_str(), "socket:[%lu]", &inode) == 1) inodes.insert(inode);
  }
  return true;
}

// Lines of /proc/PID/net/tcp or tcp6 in state 0A (listen) whose inode is one of `inodes`.
int64_t CountListening(const std::string& table, const std::unordered_set<unsigned long>& inodes) {
  std::FILE* file = std::fopen(table.c_str(), "r");
  if (file == nullptr) return 0;
  char line[512];
  int64_t count = 0;
  bool header = true;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (header) {
      header = false;
      continue;
    }
    unsigned state = 0;
    unsigned long inode = 0;
    if (std::sscanf(line, " %*s %*s %*s %x %*s %*s %*s %*s %*s %lu", &state, &inode) == 2 && state == 0x0A &&
        inodes.count(inode) > 0) {
      ++count;
    }
  }
  std::fclose(file);
  return count;
}

}  // namespace

int64_t CountListeningSockets(int pid) {
  std::unordered_set<unsigned long> inodes;
  if (!SocketInodes(pid, inodes)) return -1;
  std::string net = "/proc/" + std::to_string(pid) + "/net/";
  return CountListening(net + "tcp", inodes) + CountListening(net + "tcp6", inodes);
}

ProcessSample SampleProcess(int pid) {
  ProcessSample sample;
  sample.cpuUs = SchedulerCpuUs(pid);
  if (sample.cpuUs < 0) sample.cpuUs = StatCpuUs(pid);
  sample.peakRssKib = StatusField(pid, "VmHWM");
  sample.rssKib = StatusField(pid, "VmRSS");
  sample.openFds = CountFds(pid);
  return sample;
}

bool ProcessAlive(int pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

int64_t OwnCpuUs() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto us = [](const timeval& t) { return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_usec; };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

}  // namespace load
