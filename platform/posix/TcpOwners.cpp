#include "platform/TcpOwners.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace platform {
namespace {

// An address as IPv6 (IPv4 as ::ffff:a.b.c.d) and a port.
struct Endpoint {
  std::array<unsigned char, 16> address{};
  int port = 0;
  bool operator==(const Endpoint&) const = default;
};

constexpr int kListenState = 0x0A;  // TCP_LISTEN in the kernel's tables

struct TableEntry {
  Endpoint local;
  Endpoint remote;
  int state = 0;
  std::uint32_t user = 0;
  unsigned long inode = 0;
};

void MapIpv4(const unsigned char bytes[4], std::array<unsigned char, 16>& address) {
  address.fill(0);
  address[10] = address[11] = 0xFF;
  std::memcpy(&address[12], bytes, 4);
}

// "0100007F:1F3E": the kernel prints each 32-bit word of the address as it
// lies in memory, read as a number of this machine's byte order.
bool ParseEndpoint(const std::string& text, bool ipv6, Endpoint& endpoint) {
  std::size_t colon = text.find(':');
  std::size_t words = ipv6 ? 4 : 1;
  if (colon != words * 8) return false;
  unsigned char bytes[16];
  for (std::size_t i = 0; i < words; ++i) {
    std::uint32_t word = static_cast<std::uint32_t>(std::strtoul(text.substr(i * 8, 8).c_str(), nullptr, 16));
    std::memcpy(bytes + i * 4, &word, 4);
  }
  if (ipv6) {
    std::memcpy(endpoint.address.data(), bytes, 16);
  } else {
    MapIpv4(bytes, endpoint.address);
  }
  endpoint.port = static_cast<int>(std::strtol(text.c_str() + colon + 1, nullptr, 16));
  return true;
}

// One of /proc/net/tcp and /proc/net/tcp6. The kernel writes the listeners
// before the connections. Read with stdio: the C++ streams would bring their
// locales into the static server for two tables.
bool ReadTable(bool ipv6, std::vector<TableEntry>& entries, std::string& why) {
  const char* path = ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp";
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) {
    // A system without IPv6 has no table for it: nothing listens there.
    if (ipv6 && errno == ENOENT) return true;
    why = std::string("cannot read ") + path + ": " + std::strerror(errno);
    return false;
  }
  char line[512];
  bool heading = true;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::exchange(heading, false)) continue;
    // sl local remote st tx:rx tr:when retrnsmt uid timeout inode
    char local[64];
    char remote[64];
    unsigned state = 0;
    unsigned user = 0;
    unsigned long inode = 0;
    if (std::sscanf(line, " %*s %63s %63s %x %*s %*s %*s %u %*s %lu", local, remote, &state, &user, &inode) != 5) {
      continue;
    }
    TableEntry entry;
    if (!ParseEndpoint(local, ipv6, entry.local) || !ParseEndpoint(remote, ipv6, entry.remote)) continue;
    entry.state = static_cast<int>(state);
    entry.user = user;
    entry.inode = inode;
    entries.push_back(entry);
  }
  std::fclose(file);
  return true;
}

bool IsAnyAddress(const std::array<unsigned char, 16>& address) {
  std::array<unsigned char, 16> any{};
  std::array<unsigned char, 16> anyIpv4{};
  anyIpv4[10] = anyIpv4[11] = 0xFF;
  return address == any || address == anyIpv4;
}

// A listener at `listener` would take a connection to `reached`.
bool Takes(const Endpoint& listener, const Endpoint& reached) {
  return listener.port == reached.port && (listener.address == reached.address || IsAnyAddress(listener.address));
}

bool EndpointOf(const sockaddr_storage& address, Endpoint& endpoint) {
  if (address.ss_family == AF_INET) {
    const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(address);
    MapIpv4(reinterpret_cast<const unsigned char*>(&ipv4.sin_addr), endpoint.address);
    endpoint.port = ntohs(ipv4.sin_port);
    return true;
  }
  if (address.ss_family == AF_INET6) {
    const auto& ipv6 = reinterpret_cast<const sockaddr_in6&>(address);
    std::memcpy(endpoint.address.data(), &ipv6.sin6_addr, 16);
    endpoint.port = ntohs(ipv6.sin6_port);
    return true;
  }
  return false;
}

// The process holding the socket with this inode, where this process may
// look at the others' descriptors.
void SeekProcess(unsigned long inode, TcpHolder& holder) {
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return;
  std::string wanted = "socket:[" + std::to_string(inode) + "]";
  while (dirent* process = ::readdir(processes)) {
    if (process->d_name[0] < '1' || process->d_name[0] > '9') continue;
    std::string folder = std::string("/proc/") + process->d_name + "/fd";
    DIR* descriptors = ::opendir(folder.c_str());
    if (descriptors == nullptr) continue;
    bool found = false;
    while (dirent* descriptor = ::readdir(descriptors)) {
      char target[64];
      std::string path = folder + "/" + descriptor->d_name;
      ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
      if (length <= 0) continue;
      target[length] = '\0';
      if (wanted == target) {
        found = true;
        break;
      }
    }
    ::closedir(descriptors);
    if (!found) continue;
    holder.process = std::atoi(process->d_name);
    std::string commPath = std::string("/proc/") + process->d_name + "/comm";
    if (std::FILE* comm = std::fopen(commPath.c_str(), "re")) {
      char name[64];
      if (std::fgets(name, sizeof name, comm) != nullptr) holder.program.assign(name, std::strcspn(name, "\n"));
      std::fclose(comm);
    }
    break;
  }
  ::closedir(processes);
}

}  // namespace

std::vector<TcpHolder> LoopbackListenersOn(int port, bool seekProcess) {
  std::vector<TcpHolder> holders;
  std::vector<TableEntry> entries;
  std::string why;
  if (!ReadTable(false, entries, why) || !ReadTable(true, entries, why)) return holders;
  Endpoint loopback;
  const unsigned char bytes[4] = {127, 0, 0, 1};
  MapIpv4(bytes, loopback.address);
  loopback.port = port;
  Endpoint ipv6Loopback;
  ipv6Loopback.address[15] = 1;
  ipv6Loopback.port = port;
  for (const TableEntry& entry : entries) {
    if (entry.state != kListenState || !(Takes(entry.local, loopback) || Takes(entry.local, ipv6Loopback))) continue;
    TcpHolder holder;
    holder.user = entry.user;
    if (seekProcess) SeekProcess(entry.inode, holder);
    holders.push_back(holder);
  }
  return holders;
}

bool FarEndUsers(SocketHandle connected, std::vector<std::uint32_t>& users, std::string& why) {
  users.clear();
  int fd = static_cast<int>(connected);
  sockaddr_storage near{};
  sockaddr_storage far{};
  socklen_t nearSize = sizeof near;
  socklen_t farSize = sizeof far;
  Endpoint ours;
  Endpoint theirs;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&near), &nearSize) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&far), &farSize) != 0 || !EndpointOf(near, ours) ||
      !EndpointOf(far, theirs)) {
    why = std::string("the connection is gone: ") + std::strerror(errno);
    return false;
  }
  // The table of the other family first, then the connection's own, whose
  // listeners come before its connections: every listener is read before
  // the far end, so that a listener that let the connection go and made way
  // for another cannot leave a far end of somebody else's unseen.
  bool ipv6 = far.ss_family == AF_INET6;
  std::vector<TableEntry> entries;
  if (!ReadTable(!ipv6, entries, why) || !ReadTable(ipv6, entries, why)) return false;
  bool farEndFound = false;
  for (const TableEntry& entry : entries) {
    if (entry.state == kListenState) {
      if (Takes(entry.local, theirs)) users.push_back(entry.user);
    } else if (entry.local == theirs && entry.remote == ours) {
      users.push_back(entry.user);
      farEndFound = true;
    }
  }
  if (!farEndFound) {
    why = "the system lists no far end of the connection";
    return false;
  }
  return true;
}

}  // namespace platform
