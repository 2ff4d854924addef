#include "platform/OpenedFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

std::string UserText(std::uint32_t id) {
  std::string text = "uid " + std::to_string(id);
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(id, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr && found->pw_name != nullptr) {
    return std::string(found->pw_name) + " (" + text + ")";
  }
  return text;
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
