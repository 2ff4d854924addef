#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "platform/Files.h"

namespace platform {
namespace {

bool Fail(std::string& error, const std::string& what) {
  char code[32];
  std::snprintf(code, sizeof code, " (error %lu)", ::GetLastError());
  error = what + code;
  return false;
}

}  // namespace

// The file inherits the folder's access rights: on Windows the server's
// folder decides who may read it.
bool WriteFileAtomically(const std::string& path, std::string_view contents, std::string& error) {
  std::string temporary = path + ".tmp";
  HANDLE file = ::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail(error, "cannot create " + temporary);
  std::size_t written = 0;
  bool ok = true;
  while (ok && written < contents.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size() - written, 1u << 20));
    DWORD done = 0;
    ok = ::WriteFile(file, contents.data() + written, chunk, &done, nullptr) != FALSE && done > 0;
    written += done;
  }
  ok = ok && ::FlushFileBuffers(file) != FALSE;
  if (!ok) Fail(error, "cannot write " + temporary);
  ::CloseHandle(file);
  if (!ok) {
    ::DeleteFileA(temporary.c_str());
    return false;
  }
  if (!::MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Fail(error, "cannot rename " + temporary + " to " + path);
    ::DeleteFileA(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace platform
