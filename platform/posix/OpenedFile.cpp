#include "platform/OpenedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace platform {
namespace {

void Describe(const struct stat& info, EntryFacts& facts) {
  facts.ownerKnown = true;
  facts.owner = info.st_uid;
  facts.mode = info.st_mode & 07777;
  facts.kind = S_ISREG(info.st_mode)   ? EntryKind::File
               : S_ISDIR(info.st_mode) ? EntryKind::Folder
               : S_ISLNK(info.st_mode) ? EntryKind::Link
                                       : EntryKind::Other;
}

void Unreadable(EntryFacts& facts, int error) {
  facts.kind = error == ENOENT || error == ENOTDIR ? EntryKind::Missing : EntryKind::Unreadable;
  facts.systemError = error;
  facts.error = std::strerror(error);
}

}  // namespace

std::uint32_t OwnUserId() { return ::geteuid(); }

// /etc/passwd read by hand: glibc's user lookup would link its whole name
// service into the static server and still need glibc's shared libraries at
// run time. A name kept elsewhere (LDAP, say) leaves the uid alone.
std::string UserText(std::uint32_t id) {
  std::string text = "uid " + std::to_string(id);
  std::FILE* users = std::fopen("/etc/passwd", "re");
  if (users == nullptr) return text;
  std::string name;
  char line[1024];
  while (name.empty() && std::fgets(line, sizeof line, users) != nullptr) {
    // name:password:uid:...
    char* firstColon = std::strchr(line, ':');
    char* secondColon = firstColon != nullptr ? std::strchr(firstColon + 1, ':') : nullptr;
    if (secondColon == nullptr || firstColon == line) continue;
    char* end = nullptr;
    errno = 0;
    unsigned long uid = std::strtoul(secondColon + 1, &end, 10);
    if (errno == 0 && end != secondColon + 1 && *end == ':' && uid == id) name.assign(line, firstColon);
  }
  std::fclose(users);
  return name.empty() ? text : name + " (" + text + ")";
}

std::string ModeText(std::uint32_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

OpenedFile::~OpenedFile() {
  if (fd_ >= 0) ::close(fd_);
}

OpenedFile::OpenedFile(OpenedFile&& other) noexcept
    : facts_(std::move(other.facts_)), fd_(std::exchange(other.fd_, -1)) {}

OpenedFile& OpenedFile::operator=(OpenedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    facts_ = std::move(other.facts_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool OpenedFile::IsOpen() const { return fd_ >= 0; }

OpenedFile OpenedFile::Open(const std::string& path, LastLink last) {
  OpenedFile opened;
  EntryFacts& facts = opened.facts_;
  // O_NONBLOCK: a pipe opened for reading would wait for a writer.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (last == LastLink::Refuse ? O_NOFOLLOW : 0);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    int error = errno;
    struct stat info {};
    if (error == ELOOP && last == LastLink::Refuse && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      Describe(info, facts);
      char target[4096];
      ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
      if (length > 0) facts.linkTarget.assign(target, static_cast<std::size_t>(length));
      return opened;
    }
    Unreadable(facts, error);
    return opened;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    Unreadable(facts, errno);
    ::close(fd);
    return opened;
  }
  Describe(info, facts);
  if (facts.kind == EntryKind::File || facts.kind == EntryKind::Folder) {
    opened.fd_ = fd;
  } else {
    ::close(fd);
  }
  return opened;
}

bool OpenedFile::Read(std::string& into, std::size_t limit, std::string& error) const {
  into.clear();
  if (fd_ < 0 || facts_.kind != EntryKind::File) {
    error = std::strerror(EBADF);
    return false;
  }
  char buffer[4096];
  while (into.size() < limit) {
    std::size_t wanted = limit - into.size() < sizeof buffer ? limit - into.size() : sizeof buffer;
    ssize_t n = ::pread(fd_, buffer, wanted, static_cast<off_t>(into.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    into.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace platform
