#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <map>

#include "platform/HandOver.h"
#include "platform/win32/Supervision.h"

// Windows has no descriptors that a new program keeps under their numbers:
// the old process starts the new one suspended, duplicates every socket for
// it (WSADuplicateSocket), and leaves the sockets' descriptions and the
// state in memory that the new process alone inherits, named in its
// environment. Nothing else of ours is inherited. The channel is a loopback
// connection passed the same way, so that it is a socket as on Linux.
namespace platform {
namespace {

// The inherited memory's handle, in decimal.
constexpr char kHandOverVariable[] = "PELVORIN_HANDOVER";
constexpr wchar_t kHandOverVariableWide[] = L"PELVORIN_HANDOVER=";

// The memory's layout: the header, the sockets (the channel first), the state.
constexpr char kMagic[16] = "pelvorin-pass 1";
struct PassedHeader {
  char magic[16];
  std::uint64_t socketCount;
  std::uint64_t stateBytes;
};
struct PassedSocket {
  std::uint64_t named;  // the old process's handle
  WSAPROTOCOL_INFOW info;
};
// More than any server holds (its slots, ports and the admin port's).
constexpr std::uint64_t kMaxPassedSockets = 4096;
constexpr std::uint64_t kMaxStateBytes = std::uint64_t{1} << 30;
// A line to the other side goes out at once or never.
constexpr DWORD kSendWaitMs = 5000;

// The old process: the new processes it started, until each is ended.
std::map<ProcessId, HANDLE> startedProcesses;
// The new process: each socket the old one passed, under its name there.
std::map<SocketHandle, SocketHandle> inheritedSockets;

SOCKET Native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

std::string SystemText(DWORD code) {
  char* text = nullptr;
  DWORD length = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string said(text != nullptr ? text : "", length);
  if (text != nullptr) ::LocalFree(text);
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' ' || said.back() == '.')) {
    said.pop_back();
  }
  char number[16];
  std::snprintf(number, sizeof number, "0x%lx", static_cast<unsigned long>(code));
  return said.empty() ? std::string("error ") + number : said + " (" + number + ")";
}

std::string Failed(const char* what, DWORD code) { return std::string(what) + ": " + SystemText(code); }

// The server opens Windows Sockets 1.1; duplicating needs 2.2, counted apart.
bool Winsock2() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

SOCKET NewTcpSocket() {
  return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// A connected pair on loopback, as Windows has no socketpair. Its listener
// lives until our own connection is in; one that another program made
// first is closed, never taken for ours.
bool LoopbackPair(SOCKET& ours, SOCKET& theirs, std::string& error) {
  ours = theirs = INVALID_SOCKET;
  SOCKET listener = NewTcpSocket();
  if (listener == INVALID_SOCKET) {
    error = Failed("cannot make the channel to the new process", ::WSAGetLastError());
    return false;
  }
  BOOL exclusive = TRUE;
  ::setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  bool made = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(listener, 4) == 0 &&
              ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  SOCKET connecting = made ? NewTcpSocket() : INVALID_SOCKET;
  sockaddr_in local{};
  length = sizeof local;
  made = connecting != INVALID_SOCKET &&
         ::connect(connecting, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
         ::getsockname(connecting, reinterpret_cast<sockaddr*>(&local), &length) == 0;
  // Ours is in the queue once connect has returned: a few strangers ahead of
  // it at most, since the queue is short.
  for (int tries = 0; made && ours == INVALID_SOCKET && tries < 8; ++tries) {
    sockaddr_in peer{};
    length = sizeof peer;
    SOCKET accepted = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
    if (accepted == INVALID_SOCKET) break;
    if (SameAddress(peer, local)) {
      ours = accepted;
    } else {
      ::closesocket(accepted);
    }
  }
  DWORD code = ::WSAGetLastError();
  ::closesocket(listener);
  if (ours == INVALID_SOCKET) {
    if (connecting != INVALID_SOCKET) ::closesocket(connecting);
    error = Failed("cannot make the channel to the new process", code);
    return false;
  }
  theirs = connecting;
  u_long on = 1;
  ::ioctlsocket(ours, FIONBIO, &on);
  return true;
}

// An argument as the C runtime of the new program splits its command line.
std::string Quoted(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count double before a quote, which itself takes one.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

bool NameStartsWith(const wchar_t* entry, const wchar_t* name) {
  for (; *name != L'\0'; ++entry, ++name) {
    if (::towupper(*entry) != ::towupper(*name)) return false;
  }
  return true;
}

// This process's environment with the memory's name in place of any other.
std::wstring EnvironmentWith(HANDLE memory) {
  std::wstring block;
  wchar_t* strings = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    if (NameStartsWith(entry, kHandOverVariableWide)) continue;
    block.append(entry);
    block.push_back(L'\0');
  }
  if (strings != nullptr) ::FreeEnvironmentStringsW(strings);
  block.append(kHandOverVariableWide);
  block.append(std::to_wstring(reinterpret_cast<std::uintptr_t>(memory)));
  block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// The standard handles as copies that the new process inherits: the console
// or the files that this one writes to, null where this one has none. False
// when one cannot be copied (the new process then finds the console itself).
bool InheritableStandardHandles(HANDLE (&copies)[3], std::vector<HANDLE>& made) {
  const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    HANDLE handle = ::GetStdHandle(which[i]);
    copies[i] = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) continue;
    if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copies[i], 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
      for (HANDLE copy : made) ::CloseHandle(copy);
      made.clear();
      return false;
    }
    made.push_back(copies[i]);
  }
  return true;
}

// Starts the program suspended, inheriting the memory and the standard
// handles and nothing else. False with why.
bool StartSuspended(const std::string& program, const std::vector<std::string>& argv, HANDLE memory,
                    PROCESS_INFORMATION& process, std::string& error) {
  std::string commandLine;
  for (const std::string& argument : argv) {
    if (!commandLine.empty()) commandLine += ' ';
    commandLine += Quoted(argument);
  }
  std::wstring environment = EnvironmentWith(memory);
  HANDLE standard[3];
  std::vector<HANDLE> copies;
  bool standardCopied = InheritableStandardHandles(standard, copies);
  std::vector<HANDLE> inherited = copies;
  inherited.push_back(memory);

  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  bool listed = ::InitializeProcThreadAttributeList(list, 1, 0, &size) != FALSE;
  if (listed && !::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                             inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    ::DeleteProcThreadAttributeList(list);
    listed = false;
  }
  // Without the list the new process would inherit every inheritable
  // handle of ours; better no hand-over than that.
  bool started = false;
  DWORD code = ::GetLastError();
  if (listed) {
    STARTUPINFOEXA startup{};
    startup.StartupInfo.cb = sizeof startup;
    if (standardCopied) {
      startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
      startup.StartupInfo.hStdInput = standard[0];
      startup.StartupInfo.hStdOutput = standard[1];
      startup.StartupInfo.hStdError = standard[2];
    }
    startup.lpAttributeList = list;
    started = ::CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                               CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                               environment.data(), nullptr, &startup.StartupInfo, &process) != FALSE;
    code = ::GetLastError();
    ::DeleteProcThreadAttributeList(list);
  }
  for (HANDLE copy : copies) ::CloseHandle(copy);
  if (!started) error = Failed(("cannot run " + program).c_str(), code);
  return started;
}

// The old process's names for the sockets and the state, into the memory
// that the suspended process inherits: false with why.
bool Describe(HANDLE memory, DWORD pid, const std::vector<SOCKET>& sockets, const std::vector<SocketHandle>& names,
              const std::string& state, std::string& error) {
  auto* header = static_cast<PassedHeader*>(::MapViewOfFile(memory, FILE_MAP_WRITE, 0, 0, 0));
  if (header == nullptr) {
    error = Failed("cannot write the state", ::GetLastError());
    return false;
  }
  std::memcpy(header->magic, kMagic, sizeof kMagic);
  header->socketCount = sockets.size();
  header->stateBytes = state.size();
  auto* passed = reinterpret_cast<PassedSocket*>(header + 1);
  bool described = true;
  for (std::size_t i = 0; i < sockets.size() && described; ++i) {
    passed[i].named = names[i];
    if (::WSADuplicateSocketW(sockets[i], pid, &passed[i].info) != 0) {
      std::string which = i == 0 ? "the channel" : "socket " + std::to_string(names[i]);
      error = Failed(("cannot pass " + which + " to the new process").c_str(), ::WSAGetLastError());
      described = false;
    }
  }
  if (described) std::memcpy(passed + sockets.size(), state.data(), state.size());
  ::UnmapViewOfFile(header);
  return described;
}

}  // namespace

bool HandOverAvailable(std::string& why) {
  if (win32::RunByServiceManager()) {
    why = "the service manager follows the service's own process alone and cannot be told of a new one";
    return false;
  }
  if (win32::RunBySupervisor()) {
    why = "in -foreground mode a supervisor (a service wrapper, a container) follows this process alone and would "
          "take its end for the server's";
    return false;
  }
  return true;
}

// Windows has no such signal: the admin API asks for the hand-over.
bool CatchHandOverSignal(void (*)()) { return false; }

bool StartWithHandles(const std::string& program, const std::vector<std::string>& argv, const std::string& state,
                      const std::vector<SocketHandle>& passed, StartedProcess& started, std::string& error) {
  if (!Winsock2()) {
    error = Failed("cannot open Windows Sockets 2", ::WSAGetLastError());
    return false;
  }
  if (passed.size() + 1 > kMaxPassedSockets) {
    error = "too many sockets to pass";
    return false;
  }
  SOCKET ours = INVALID_SOCKET;
  SOCKET theirs = INVALID_SOCKET;
  if (!LoopbackPair(ours, theirs, error)) return false;
  // The channel's far end first, then the sockets under the names that the
  // state gives them.
  std::vector<SOCKET> sockets{theirs};
  std::vector<SocketHandle> names{kInvalidSocket};
  for (SocketHandle socket : passed) {
    sockets.push_back(Native(socket));
    names.push_back(socket);
  }
  std::uint64_t bytes = sizeof(PassedHeader) + sockets.size() * sizeof(PassedSocket) + state.size();
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE memory = ::CreateFileMappingW(INVALID_HANDLE_VALUE, &inheritable, PAGE_READWRITE,
                                       static_cast<DWORD>(bytes >> 32), static_cast<DWORD>(bytes), nullptr);
  if (memory == nullptr) error = Failed("cannot make memory for the state", ::GetLastError());
  PROCESS_INFORMATION process{};
  bool created = memory != nullptr && StartSuspended(program, argv, memory, process, error);
  bool resumed = created && Describe(memory, process.dwProcessId, sockets, names, state, error);
  if (resumed && ::ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
    error = Failed("cannot start the new process", ::GetLastError());
    resumed = false;
  }
  if (created && !resumed) {
    ::TerminateProcess(process.hProcess, 1);
    ::WaitForSingleObject(process.hProcess, 5000);
    ::CloseHandle(process.hProcess);
  }
  if (created) ::CloseHandle(process.hThread);
  if (memory != nullptr) ::CloseHandle(memory);
  // The new process holds its own duplicate of its end.
  ::closesocket(theirs);
  if (!resumed) {
    ::closesocket(ours);
    return false;
  }
  startedProcesses[process.dwProcessId] = process.hProcess;
  started.pid = process.dwProcessId;
  started.channel = static_cast<SocketHandle>(ours);
  return true;
}

TakeOverStart FindTakeOverStart() {
  TakeOverStart start;
  char value[32];
  DWORD length = ::GetEnvironmentVariableA(kHandOverVariable, value, sizeof value);
  if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return start;
  start.started = true;
  ::SetEnvironmentVariableA(kHandOverVariable, nullptr);
  char* end = nullptr;
  unsigned long long number = length > 0 && length < sizeof value ? std::strtoull(value, &end, 10) : 0;
  if (number == 0 || end == nullptr || *end != '\0') {
    start.error = "the hand-over's memory is not named as a number";
    return start;
  }
  auto memory = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(number));
  const void* view = ::MapViewOfFile(memory, FILE_MAP_READ, 0, 0, 0);
  DWORD code = ::GetLastError();
  ::CloseHandle(memory);
  if (view == nullptr) {
    start.error = Failed("the hand-over's memory cannot be read", code);
    return start;
  }
  MEMORY_BASIC_INFORMATION region{};
  std::uint64_t size = ::VirtualQuery(view, &region, sizeof region) != 0 ? region.RegionSize : 0;
  const auto* header = static_cast<const PassedHeader*>(view);
  const auto* passed = reinterpret_cast<const PassedSocket*>(header + 1);
  bool sane = size >= sizeof(PassedHeader) && std::memcmp(header->magic, kMagic, sizeof kMagic) == 0 &&
              header->socketCount >= 1 && header->socketCount <= kMaxPassedSockets &&
              header->stateBytes <= kMaxStateBytes &&
              sizeof(PassedHeader) + header->socketCount * sizeof(PassedSocket) + header->stateBytes <= size;
  if (!sane) {
    start.error = "the hand-over's memory is not what this program passes";
  } else if (!Winsock2()) {
    start.error = Failed("cannot open Windows Sockets 2", ::WSAGetLastError());
  }
  for (std::uint64_t i = 0; start.error.empty() && i < header->socketCount; ++i) {
    WSAPROTOCOL_INFOW info = passed[i].info;
    SOCKET socket = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                                 WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) {
      std::string which = i == 0 ? "the channel" : "socket " + std::to_string(passed[i].named);
      start.error = Failed((which + " of the old process cannot be made here").c_str(), ::WSAGetLastError());
      break;
    }
    u_long on = 1;
    ::ioctlsocket(socket, FIONBIO, &on);
    if (i == 0) {
      start.channel = static_cast<SocketHandle>(socket);
    } else {
      inheritedSockets[static_cast<SocketHandle>(passed[i].named)] = static_cast<SocketHandle>(socket);
    }
  }
  if (start.error.empty()) {
    const char* state = reinterpret_cast<const char*>(passed + header->socketCount);
    start.state.assign(state, static_cast<std::size_t>(header->stateBytes));
  }
  ::UnmapViewOfFile(view);
  return start;
}

SocketHandle InheritedSocket(SocketHandle named) {
  auto found = inheritedSockets.find(named);
  return found != inheritedSockets.end() ? found->second : kInvalidSocket;
}

bool SendLine(SocketHandle channel, const std::string& line) {
  std::string text = line + "\n";
  std::size_t sent = 0;
  ULONGLONG since = ::GetTickCount64();
  while (sent < text.size()) {
    int n = ::send(Native(channel), text.data() + sent, static_cast<int>(text.size() - sent), 0);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    ULONGLONG waited = ::GetTickCount64() - since;
    if (n == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK || waited >= kSendWaitMs) return false;
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(Native(channel), &writable);
    timeval wait{0, static_cast<long>((kSendWaitMs - waited) * 1000)};
    if (::select(0, nullptr, &writable, nullptr, &wait) == SOCKET_ERROR) return false;
  }
  return true;
}

int ReceiveLine(SocketHandle channel, std::string& line, std::uint32_t timeoutMs) {
  line.clear();
  ULONGLONG since = ::GetTickCount64();
  // The lines are short and few: a byte at a time keeps what follows a line
  // in the channel for the next call.
  for (;;) {
    ULONGLONG waited = ::GetTickCount64() - since;
    if (waited >= timeoutMs) return 0;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Native(channel), &readable);
    ULONGLONG left = timeoutMs - waited;
    timeval wait{static_cast<long>(left / 1000), static_cast<long>(left % 1000 * 1000)};
    int ready = ::select(0, &readable, nullptr, nullptr, &wait);
    if (ready == SOCKET_ERROR) return -1;
    if (ready == 0) return 0;
    char byte = 0;
    int n = ::recv(Native(channel), &byte, 1, 0);
    if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) continue;
    if (n <= 0) return -1;
    if (byte == '\n') return 1;
    if (line.size() < 4096) line += byte;
  }
}

void CloseChannel(SocketHandle channel) {
  if (channel != kInvalidSocket) ::closesocket(Native(channel));
}

std::string EndChild(ProcessId pid, std::uint32_t graceMs) {
  auto found = startedProcesses.find(pid);
  if (found == startedProcesses.end()) return "could not be waited for";
  HANDLE process = found->second;
  startedProcesses.erase(found);
  bool terminated = false;
  if (::WaitForSingleObject(process, graceMs) == WAIT_TIMEOUT) {
    terminated = ::TerminateProcess(process, 1) != FALSE;
    ::WaitForSingleObject(process, 5000);
  }
  DWORD status = 0;
  bool known = ::GetExitCodeProcess(process, &status) != FALSE && status != STILL_ACTIVE;
  ::CloseHandle(process);
  if (terminated) return "was terminated";
  if (!known) return "could not be waited for";
  // A crash ends a process with its exception code, shown as Windows shows it.
  char text[48];
  std::snprintf(text, sizeof text, status >= 0x80000000u ? "exited with status 0x%08lX" : "exited with status %lu",
                static_cast<unsigned long>(status));
  return text;
}

InheritedKind DescribeInherited(SocketHandle socket, int& localPort) {
  localPort = 0;
  if (socket == kInvalidSocket) return InheritedKind::NotSocket;
  int value = 0;
  int length = sizeof value;
  if (::getsockopt(Native(socket), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&value), &length) != 0 ||
      value != SOCK_STREAM) {
    return InheritedKind::NotSocket;
  }
  sockaddr_in local{};
  length = sizeof local;
  if (::getsockname(Native(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET) {
    return InheritedKind::NotSocket;
  }
  localPort = ::ntohs(local.sin_port);
  BOOL listening = FALSE;
  length = sizeof listening;
  if (::getsockopt(Native(socket), SOL_SOCKET, SO_ACCEPTCONN, reinterpret_cast<char*>(&listening), &length) != 0) {
    return InheritedKind::NotSocket;
  }
  return listening != FALSE ? InheritedKind::Listener : InheritedKind::Connected;
}

void ExitNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ExitProcess(static_cast<UINT>(status));
}

ProcessId CurrentProcessId() { return static_cast<ProcessId>(GetCurrentProcessId()); }

}  // namespace platform
