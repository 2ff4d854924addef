#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// A file or folder opened to be judged by who owns it, then read. The last
// part of the path is opened without following a link unless the caller has
// judged that link first; what is judged after that is the opened file
// itself (its descriptor), never the path again, so nothing can be put in
// its place in between.
namespace platform {

inline constexpr std::uint32_t kRootUserId = 0;

// The user this process acts as (its effective user).
std::uint32_t OwnUserId();
// "alice (uid 1000)", or "uid 1000" when the system has no name for it.
std::string UserText(std::uint32_t id);

enum class EntryKind {
  Missing,     // nothing there, or a link that leads nowhere when followed
  File,
  Folder,
  Link,        // the last part is a link, not opened
  Other,       // a device, a pipe, a socket
  Unreadable,  // there, but cannot be opened: `error` says why
};

struct EntryFacts {
  EntryKind kind = EntryKind::Missing;
  // The owner and the permission bits (such as 0600) of what was opened, or
  // of the link itself; ownerKnown is false where the system's rights are no
  // owner and mode bits (Windows: the folder's rights stand instead).
  bool ownerKnown = false;
  std::uint32_t owner = 0;
  std::uint32_t mode = 0;
  std::string linkTarget;  // Link: where it leads, as written in it
  int systemError = 0;     // Missing, Unreadable: the system's error code
  std::string error;       // Missing, Unreadable: the system's reason
};

enum class LastLink {
  Refuse,  // a link in the last part is described, not opened
  Follow,  // a link in the last part, judged already, is followed
};

class OpenedFile {
 public:
  OpenedFile() = default;
  ~OpenedFile();
  OpenedFile(OpenedFile&& other) noexcept;
  OpenedFile& operator=(OpenedFile&& other) noexcept;
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  // Opens path for reading (a file or a folder). A pipe or device is not
  // opened for good: it would wait, or do something on being read.
  static OpenedFile Open(const std::string& path, LastLink last);

  const EntryFacts& Facts() const { return facts_; }
  bool IsOpen() const;
  // Up to limit bytes from the start of a file; false with the reason.
  bool Read(std::string& into, std::size_t limit, std::string& error) const;

 private:
  EntryFacts facts_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// "0640"
std::string ModeText(std::uint32_t mode);

}  // namespace platform
