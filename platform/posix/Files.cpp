#include "platform/Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

bool Fail(std::string& error, const std::string& what) {
  error = what + ": " + std::strerror(errno);
  return false;
}

bool WriteAll(int fd, std::string_view contents) {
  std::size_t written = 0;
  while (written < contents.size()) {
    ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// The rename itself is made durable by a flush of the folder that holds it.
void SyncFolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The contents in a new file beside path, on the disk. mkostemp creates it
// with O_EXCL under a random name and mode 0600: whoever may write the folder
// can plant a link under a name we would use, never under this one.
bool WriteTemporary(const std::string& path, std::string_view contents, std::string& temporary, std::string& error) {
  temporary = path + ".tmp.XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return Fail(error, "cannot create a temporary file beside " + path);
  bool written = WriteAll(fd, contents) && ::fsync(fd) == 0;
  int savedErrno = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    savedErrno = errno;
  }
  if (written) return true;
  errno = savedErrno;
  Fail(error, "cannot write " + temporary);
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view contents, std::string& error) {
  std::string temporary;
  if (!WriteTemporary(path, contents, temporary, error)) return false;
  // rename replaces whatever has the name, a link included, and follows none.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    Fail(error, "cannot rename " + temporary + " to " + path);
    ::unlink(temporary.c_str());
    return false;
  }
  SyncFolderOf(path);
  return true;
}

NewFile WriteNewFile(const std::string& path, std::string_view contents, std::string& error) {
  std::string temporary;
  if (!WriteTemporary(path, contents, temporary, error)) return NewFile::Failed;
  // link, unlike rename, fails when the name is taken, also by a dangling link.
  int linked = ::link(temporary.c_str(), path.c_str());
  int linkErrno = errno;
  ::unlink(temporary.c_str());
  if (linked != 0) {
    errno = linkErrno;
    if (errno == EEXIST) return NewFile::Exists;
    Fail(error, "cannot create " + path);
    return NewFile::Failed;
  }
  SyncFolderOf(path);
  return NewFile::Written;
}

}  // namespace platform
