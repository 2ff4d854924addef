#pragma once
#include <string>
#include <string_view>

// Files the server keeps: the ban list, the admin token.
//
// Both writes go through a temporary file beside the target, created under a
// name of its own that nobody can have planted (a link there is never
// followed), readable by the server's own user only (mode 0600 on POSIX; on
// Windows rights for its owner, SYSTEM and the Administrators only), flushed
// to the disk, then put in place under the target's name. A reader, also
// after a crash or a power loss, finds the old file or the whole new one and
// never a part.
namespace platform {

// Replaces the file at path with contents. False with the system's reason in error.
bool WriteFileAtomically(const std::string& path, std::string_view contents, std::string& error);

enum class NewFile { Written, Exists, Failed };

// Writes contents to path only when nothing is there yet: a file, or a link,
// already at path is left as it is (Exists). Failed: the system's reason in error.
NewFile WriteNewFile(const std::string& path, std::string_view contents, std::string& error);

}  // namespace platform
