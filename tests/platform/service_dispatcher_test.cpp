#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ServiceControl.h"
#include "support/ServiceTestSupport.h"

namespace {

std::mutex controlsLock;
std::condition_variable controlsChanged;
std::vector<std::uint32_t> controls;

void RecordControl(std::uint32_t control) {
  std::lock_guard<std::mutex> lock(controlsLock);
  controls.push_back(control);
  controlsChanged.notify_all();
}

bool WaitForControls(std::size_t count) {
  std::unique_lock<std::mutex> lock(controlsLock);
  return controlsChanged.wait_for(lock, std::chrono::seconds(5), [count] { return controls.size() >= count; });
}

// True once the dispatcher has taken the process-wide signal.
bool WaitUntilTaken(int signal) {
  for (int tries = 0; tries < 5000; ++tries) {
    sigset_t pending;
    sigpending(&pending);
    if (!sigismember(&pending, signal)) return true;
    usleep(1000);
  }
  return false;
}

// Gets systemd's stop while it is still starting, then a reload (SIGHUP),
// which the handler sees only after the dispatcher has dealt with the stop.
void StartingService(std::uint32_t, char**) {
  platform::ServiceStatusHandle handle = platform::RegisterServiceCtrlHandlerA("PelvorinService", RecordControl);
  platform::ServiceStatusRecord status;
  status.dwCurrentState = platform::kServiceStartPending;
  platform::SetServiceStatus(handle, status);
  kill(getpid(), SIGTERM);
  if (!WaitUntilTaken(SIGTERM)) return;
  kill(getpid(), SIGHUP);
  if (!WaitForControls(1)) return;
  status.dwCurrentState = platform::kServiceRunning;
  status.dwControlsAccepted = platform::kServiceAcceptStop;
  platform::SetServiceStatus(handle, status);
  WaitForControls(2);
}

// The dispatcher keeps the control signals blocked when it returns, so this
// runs in a process of its own.
void DispatchStartingService() {
  testing_support::NotifyListener manager("@pelvorin-test-" + std::to_string(getpid()) + "-dispatch");
  setenv("NOTIFY_SOCKET", manager.Address().c_str(), 1);
  const platform::ServiceTableEntry table[] = {{"PelvorinService", StartingService}, {nullptr, nullptr}};
  bool ran = platform::StartServiceCtrlDispatcherA(table);
  std::vector<std::uint32_t> expected{platform::kServiceControlParamChange, platform::kServiceControlStop};
  if (ran && controls == expected) std::exit(0);
  std::fprintf(stderr, "dispatcher ran: %d, controls:", ran ? 1 : 0);
  for (std::uint32_t control : controls) std::fprintf(stderr, " %u", control);
  std::fprintf(stderr, "\n");
  std::exit(1);
}

TEST(ServiceDispatcherDeathTest, AStopDuringTheStartWaitsUntilAReportAcceptsIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(DispatchStartingService(), testing::ExitedWithCode(0), "");
}

}  // namespace
