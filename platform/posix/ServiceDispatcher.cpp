#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ServiceControl.h"

namespace platform {
namespace {

// The one service of this process and the notify socket its reports go to.
struct Registration {
  int socket = -1;
  sockaddr_un address{};
  socklen_t addressLength = 0;
  std::atomic<ServiceCtrlHandlerFn> handler{nullptr};
};
Registration registration;

// Reports kept while this process is not the service's main process yet.
struct HeldReports {
  std::atomic<bool> holding{false};
  bool waiting = false;
  ServiceStatusRecord last;
};
HeldReports held;

// What the service thread and the dispatching main thread hand each other.
struct Dispatch {
  std::atomic<bool> running{false};
  pthread_t mainThread{};
  std::atomic<bool> acceptsStop{false};
  std::atomic<bool> stopWaiting{false};
  std::atomic<bool> serviceDone{false};
};
Dispatch dispatch;

// Sent to the main thread when it should look at the hand-over again.
constexpr int kWakeSignal = SIGUSR1;

void WakeMainThread() {
  if (dispatch.running) pthread_kill(dispatch.mainThread, kWakeSignal);
}

sigset_t ControlSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, kWakeSignal);
  return set;
}

bool ParseNotifyAddress(const char* name, sockaddr_un& address, socklen_t& length) {
  std::size_t size = std::strlen(name);
  if (size == 0 || (name[0] != '/' && name[0] != '@')) {
    errno = EAFNOSUPPORT;
    return false;
  }
  if (size >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name, size);
  // An abstract name starts with a NUL byte and has no NUL at its end.
  if (name[0] == '@') address.sun_path[0] = '\0';
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size + (name[0] == '@' ? 0 : 1));
  return true;
}

std::string StateName(std::uint32_t state) {
  switch (state) {
    case kServiceStopped: return "Stopped";
    case kServiceStartPending: return "Start pending";
    case kServiceStopPending: return "Stop pending";
    case kServiceRunning: return "Running";
    default: return "State " + std::to_string(state);
  }
}

// One sd_notify message for the record, lines separated by "\n".
std::string NotifyMessage(const ServiceStatusRecord& status) {
  std::uint32_t state = status.dwCurrentState;
  std::string text = StateName(state);
  if (state != kServiceRunning && state != kServiceStopped) {
    text += ", check point " + std::to_string(status.dwCheckPoint);
    text += ", wait hint " + std::to_string(status.dwWaitHint) + " ms";
  }
  if (state == kServiceStopped || status.dwWin32ExitCode != 0) {
    text += ", exit code " + std::to_string(status.dwWin32ExitCode);
  }
  if ((status.dwControlsAccepted & kServiceAcceptStop) != 0) text += ", accepts stop";

  std::string message;
  if (state == kServiceRunning) message += "READY=1\n";
  if (state == kServiceStopPending) message += "STOPPING=1\n";
  message += "STATUS=" + text;
  // A stop that waits for a drain says how long, or systemd kills it when
  // its TimeoutStopSec= is over.
  if ((state == kServiceStartPending || state == kServiceStopPending) && status.dwWaitHint != 0) {
    message += "\nEXTEND_TIMEOUT_USEC=" + std::to_string(std::uint64_t{status.dwWaitHint} * 1000);
  }
  if (state == kServiceStopped && status.dwWin32ExitCode != 0) {
    message += "\nERRNO=" + std::to_string(status.dwWin32ExitCode);
  }
  return message;
}

void Deliver(std::uint32_t control) {
  ServiceCtrlHandlerFn handler = registration.handler.load();
  if (handler != nullptr) handler(control);
}

struct ServiceStart {
  ServiceMainFn proc;
  char* argv[2];
};

void* RunService(void* argument) {
  auto* start = static_cast<ServiceStart*>(argument);
  start->proc(1, start->argv);
  dispatch.serviceDone = true;
  WakeMainThread();
  return nullptr;
}

}  // namespace

ServiceStatusHandle RegisterServiceCtrlHandlerA(const char*, ServiceCtrlHandlerFn handler) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (name == nullptr || name[0] == '\0') {
    errno = static_cast<int>(kErrorFailedServiceControllerConnect);
    return 0;
  }
  sockaddr_un address{};
  socklen_t length = 0;
  if (!ParseNotifyAddress(name, address, length)) return 0;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  if (registration.socket >= 0) close(registration.socket);
  registration.socket = fd;
  registration.address = address;
  registration.addressLength = length;
  registration.handler = handler;
  return reinterpret_cast<ServiceStatusHandle>(&registration);
}

bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatusRecord& status) {
  if (handle != reinterpret_cast<ServiceStatusHandle>(&registration) || registration.socket < 0) {
    errno = EBADF;
    return false;
  }
  if (held.holding) {
    held.last = status;
    held.waiting = true;
    dispatch.acceptsStop = (status.dwControlsAccepted & kServiceAcceptStop) != 0;
    return true;
  }
  std::string message = NotifyMessage(status);
  if (sendto(registration.socket, message.data(), message.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&registration.address), registration.addressLength) < 0) {
    return false;
  }
  dispatch.acceptsStop = (status.dwControlsAccepted & kServiceAcceptStop) != 0;
  if (dispatch.acceptsStop && dispatch.stopWaiting) WakeMainThread();
  return true;
}

void HoldServiceReports(bool hold) {
  held.holding = hold;
  if (hold || !held.waiting) return;
  held.waiting = false;
  SetServiceStatus(reinterpret_cast<ServiceStatusHandle>(&registration), held.last);
}

bool MoveServiceMainProcess(std::int64_t pid, std::string& error) {
  if (registration.socket < 0) return true;
  std::string message = "MAINPID=" + std::to_string(pid);
  if (sendto(registration.socket, message.data(), message.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&registration.address), registration.addressLength) < 0) {
    error = std::string("cannot tell the service manager the new main process: ") + std::strerror(errno);
    return false;
  }
  // The barrier: the service manager closes the descriptor it is sent once
  // it has dealt with every message before it, and the read end then hangs up.
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    error = std::string("cannot make the barrier's pipe: ") + std::strerror(errno);
    return false;
  }
  const char barrier[] = "BARRIER=1";
  iovec part{const_cast<char*>(barrier), sizeof barrier - 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header{};
  header.msg_name = &registration.address;
  header.msg_namelen = registration.addressLength;
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  cmsghdr* rights = CMSG_FIRSTHDR(&header);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(rights), &pipeFds[1], sizeof(int));
  bool sent = sendmsg(registration.socket, &header, MSG_NOSIGNAL) >= 0;
  int sendError = errno;
  close(pipeFds[1]);
  bool confirmed = false;
  if (sent) {
    // Bounded: a service manager that never answers must not hold the game.
    pollfd hangUp{pipeFds[0], 0, 0};
    confirmed = poll(&hangUp, 1, 5000) == 1 && (hangUp.revents & POLLHUP) != 0;
  }
  close(pipeFds[0]);
  if (!sent || !confirmed) {
    // This process stays the one the service manager watches, as far as it can be told so.
    std::string back = "MAINPID=" + std::to_string(getpid());
    sendto(registration.socket, back.data(), back.size(), MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr*>(&registration.address), registration.addressLength);
  }
  if (!sent) {
    error = std::string("cannot send the service manager a barrier: ") + std::strerror(sendError);
    return false;
  }
  if (!confirmed) {
    error = "the service manager did not confirm the new main process within 5 s";
    return false;
  }
  return true;
}

bool StartServiceCtrlDispatcherA(const ServiceTableEntry* table) {
  if (table == nullptr || table[0].serviceProc == nullptr) {
    errno = EINVAL;
    return false;
  }
  const char* notify = std::getenv("NOTIFY_SOCKET");
  if (notify == nullptr || notify[0] == '\0') {
    errno = static_cast<int>(kErrorFailedServiceControllerConnect);
    return false;
  }
  // Blocked before the service thread starts, so that it inherits the mask
  // and only this thread takes the signals, with sigwait, as ordinary code.
  sigset_t controls = ControlSignals();
  int error = pthread_sigmask(SIG_BLOCK, &controls, nullptr);
  if (error != 0) {
    errno = error;
    return false;
  }
  dispatch.mainThread = pthread_self();
  dispatch.running = true;
  static ServiceStart start;
  start = {table[0].serviceProc, {const_cast<char*>(table[0].serviceName), nullptr}};
  pthread_t service{};
  error = pthread_create(&service, nullptr, RunService, &start);
  if (error != 0) {
    dispatch.running = false;
    errno = error;
    return false;
  }
  while (!dispatch.serviceDone) {
    int signal = 0;
    if (sigwait(&controls, &signal) != 0) continue;
    if (signal == SIGTERM || signal == SIGINT) dispatch.stopWaiting = true;
    if (signal == SIGHUP) Deliver(kServiceControlParamChange);
    // Until a report accepts the stop, systemd's request waits here.
    if (dispatch.acceptsStop && dispatch.stopWaiting.exchange(false)) Deliver(kServiceControlStop);
  }
  pthread_join(service, nullptr);
  dispatch.running = false;
  // The signals stay blocked: a stop that comes now finds nothing to stop.
  return true;
}

}  // namespace platform
