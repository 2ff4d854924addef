#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/Files.h"
#include "platform/Random.h"

namespace platform {
namespace {

bool Fail(std::string& error, const std::string& what) {
  char code[32];
  std::snprintf(code, sizeof code, " (error %lu)", ::GetLastError());
  error = what + code;
  return false;
}

// The nearest to mode 0600: the file's owner, SYSTEM and the Administrators,
// nobody else, whatever the folder would hand down.
constexpr const char* kOwnerOnly = "D:P(A;;FA;;;OW)(A;;FA;;;SY)(A;;FA;;;BA)";

// A name beside path that nobody can have taken: a random suffix.
std::string TemporaryName(const std::string& path) {
  unsigned char bytes[6];
  if (!FillRandom(bytes, sizeof bytes)) {
    DWORD tick = ::GetTickCount();
    std::memcpy(bytes, &tick, sizeof tick);
    bytes[4] = bytes[5] = 0;
  }
  std::string name = path + ".tmp.";
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char byte : bytes) {
    name += kHex[byte >> 4];
    name += kHex[byte & 0xF];
  }
  return name;
}

// The contents in a new file beside path, flushed to the disk. CREATE_NEW
// fails on any name that exists, a link included: nothing planted is opened.
bool WriteTemporary(const std::string& path, std::string_view contents, std::string& temporary, std::string& error) {
  temporary = TemporaryName(path);
  SECURITY_ATTRIBUTES security{};
  security.nLength = sizeof security;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  bool restricted = ::ConvertStringSecurityDescriptorToSecurityDescriptorA(kOwnerOnly, SDDL_REVISION_1, &descriptor,
                                                                           nullptr) != FALSE;
  security.lpSecurityDescriptor = restricted ? descriptor : nullptr;
  HANDLE file = ::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (descriptor != nullptr) ::LocalFree(descriptor);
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
  if (!ok) ::DeleteFileA(temporary.c_str());
  return ok;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view contents, std::string& error) {
  std::string temporary;
  if (!WriteTemporary(path, contents, temporary, error)) return false;
  if (!::MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Fail(error, "cannot rename " + temporary + " to " + path);
    ::DeleteFileA(temporary.c_str());
    return false;
  }
  return true;
}

NewFile WriteNewFile(const std::string& path, std::string_view contents, std::string& error) {
  std::string temporary;
  if (!WriteTemporary(path, contents, temporary, error)) return NewFile::Failed;
  // Without MOVEFILE_REPLACE_EXISTING the move fails on a name that is taken.
  if (::MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) return NewFile::Written;
  DWORD code = ::GetLastError();
  ::DeleteFileA(temporary.c_str());
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return NewFile::Exists;
  ::SetLastError(code);
  Fail(error, "cannot create " + path);
  return NewFile::Failed;
}

}  // namespace platform
