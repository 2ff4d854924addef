#pragma once
#include <string>
#include <string_view>

// Files the server keeps: the ban list, the admin token.
namespace platform {

// Replaces the file at path with contents so that a reader, also after a
// crash or a power loss, finds the old file or the whole new one and never a
// part: a temporary file beside it (path + ".tmp"), flushed to the disk,
// then renamed over it. The file is readable by the server's own user only
// (mode 0600 on POSIX). False with the system's reason in error.
bool WriteFileAtomically(const std::string& path, std::string_view contents, std::string& error);

}  // namespace platform
