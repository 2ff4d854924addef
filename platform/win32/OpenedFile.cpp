#include <windows.h>

#include <cstdio>
#include <utility>

#include "platform/ErrorText.h"
#include "platform/OpenedFile.h"

namespace platform {
namespace {

// The system's text for code, without its line end.
std::string ErrorText(DWORD code) {
  char* text = nullptr;
  std::uint32_t length =
      FormatMessageA(kFormatMessageAllocateBuffer | kFormatMessageFromSystem, code, 0, &text);
  std::string said = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == '.')) said.pop_back();
  return said;
}

void Unreadable(EntryFacts& facts, DWORD code) {
  facts.kind = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? EntryKind::Missing : EntryKind::Unreadable;
  facts.systemError = static_cast<int>(code);
  facts.error = ErrorText(code);
}

}  // namespace

// The rights of a file are its access list here, not an owner and mode
// bits: ownerKnown stays false, and the folder's rights stand.
std::uint32_t OwnUserId() { return 0; }

std::string UserText(std::uint32_t id) { return "uid " + std::to_string(id); }

std::string ModeText(std::uint32_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

OpenedFile::~OpenedFile() {
  if (handle_ != nullptr) ::CloseHandle(handle_);
}

OpenedFile::OpenedFile(OpenedFile&& other) noexcept
    : facts_(std::move(other.facts_)), handle_(std::exchange(other.handle_, nullptr)) {}

OpenedFile& OpenedFile::operator=(OpenedFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    facts_ = std::move(other.facts_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

bool OpenedFile::IsOpen() const { return handle_ != nullptr; }

OpenedFile OpenedFile::Open(const std::string& path, LastLink last) {
  OpenedFile opened;
  EntryFacts& facts = opened.facts_;
  // BACKUP_SEMANTICS opens a folder too; OPEN_REPARSE_POINT opens a link as itself.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (last == LastLink::Refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    Unreadable(facts, ::GetLastError());
    return opened;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(handle, &information)) {
    Unreadable(facts, ::GetLastError());
    ::CloseHandle(handle);
    return opened;
  }
  DWORD attributes = information.dwFileAttributes;
  facts.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::Link
               : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? EntryKind::Folder
                                                                : EntryKind::File;
  if (facts.kind == EntryKind::Link) {
    ::CloseHandle(handle);
    return opened;
  }
  opened.handle_ = handle;
  return opened;
}

bool OpenedFile::Read(std::string& into, std::size_t limit, std::string& error) const {
  into.clear();
  if (handle_ == nullptr || facts_.kind != EntryKind::File) {
    error = "not an open file";
    return false;
  }
  char buffer[4096];
  while (into.size() < limit) {
    DWORD wanted = static_cast<DWORD>(limit - into.size() < sizeof buffer ? limit - into.size() : sizeof buffer);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(into.size());
    DWORD got = 0;
    if (!::ReadFile(handle_, buffer, wanted, &got, &at)) {
      DWORD code = ::GetLastError();
      if (code == ERROR_HANDLE_EOF) break;
      error = ErrorText(code);
      return false;
    }
    if (got == 0) break;
    into.append(buffer, got);
  }
  return true;
}

}  // namespace platform
