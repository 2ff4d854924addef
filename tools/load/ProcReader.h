#pragma once
#include <cstdint>

namespace load {

// What /proc tells about another process of this machine; -1 when unknown.
struct ProcessSample {
  int64_t cpuUs = -1;       // user and system time of all its threads
  int64_t peakRssKib = -1;  // VmHWM
  int64_t rssKib = -1;      // VmRSS
  int64_t openFds = -1;     // entries of /proc/PID/fd
};

ProcessSample SampleProcess(int pid);
// Its TCP sockets in the listening state (IPv4 and IPv6); -1 when unknown.
int64_t CountListeningSockets(int pid);
bool ProcessAlive(int pid);
// This process's own user and system time.
int64_t OwnCpuUs();

}  // namespace load
