#pragma once
#include <cstddef>
#include <cstdio>

namespace platform {

// Writes to an open file without ever waiting for its reader, where the
// system allows it: through a non-blocking description of its own of the
// same pipe or terminal (the file's own description is shared with the shell
// and must stay as it is), a socket sent to without waiting, or a regular
// file or a device such as /dev/null, which take a write at once. Elsewhere
// (Windows, or a file it cannot reopen) it is not open, and every write has
// to be left to a thread that may wait.
class ImmediateOutput {
 public:
  explicit ImmediateOutput(std::FILE* file);
  ~ImmediateOutput();
  ImmediateOutput(const ImmediateOutput&) = delete;
  ImmediateOutput& operator=(const ImmediateOutput&) = delete;

  bool IsOpen() const { return handle_ >= 0; }
  // The bytes written at once, from 0 (none, or not open) to size; -1 when
  // the output failed for good (its reader has gone).
  long Write(const char* data, std::size_t size);

 private:
  enum class Kind { Write, Send };
  int handle_ = -1;
  bool ownHandle_ = false;
  Kind kind_ = Kind::Write;
};

}  // namespace platform
