#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/System.h"
#include "server/ServerMain.h"
#include "server/ServerState.h"
#include "service/RunMode.h"
#include "service/ServiceFrame.h"
#include "support/ServiceTestSupport.h"

namespace {

using testing_support::NotifyListener;
using testing_support::ReadWholeFile;
using testing_support::TempFolder;

constexpr char kStartPending1[] = "STATUS=Start pending, check point 1, wait hint 3000 ms\nEXTEND_TIMEOUT_USEC=3000000";
constexpr char kStartPending2[] = "STATUS=Start pending, check point 2, wait hint 3000 ms\nEXTEND_TIMEOUT_USEC=3000000";
constexpr char kRunning[] = "READY=1\nSTATUS=Running, accepts stop";
constexpr char kStopPending3[] = "STOPPING=1\nSTATUS=Stop pending, check point 3, wait hint 0 ms, accepts stop";
constexpr char kStopped[] = "STATUS=Stopped, exit code 0, accepts stop";

// What the stand-in server routine does once it has reported itself running.
enum class ServerRun { WaitForStop, LogFailureAndReturn };
ServerRun serverRun = ServerRun::WaitForStop;
int serverCalls = 0;

// Reports as the real server does, then waits (bounded) for the stop event.
void StandInServer(int, char**) {
  ++serverCalls;
  server::ServerState& state = server::TheServer();
  if (!service::ReportServiceStatus(platform::kServiceStartPending, 0, 3000)) return;
  state.stopEvent.Create();
  service::ReportServiceStatus(platform::kServiceRunning, 0, 0);
  if (serverRun == ServerRun::LogFailureAndReturn) {
    platform::SetLastError(EIO);
    service::LogServiceError("Stand-in failure");
  } else {
    for (int i = 0; i < 1000 && !state.stopEvent.IsSet(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  state.stopEvent.Close();
}

class ServiceFrameTest : public testing::Test {
 protected:
  void SetUp() override {
    service::consoleMode = 0;
    service::serviceStatus = {};
    service::statusHandle = 0;
    service::checkPoint = 1;
    service::lastErrorCode = 0;
    service::serviceServerRoutine = StandInServer;
    serverRun = ServerRun::WaitForStop;
    serverCalls = 0;
    eventLog_ = folder_ / "events";
    setenv("PELVORIN_EVENT_LOG", eventLog_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("PELVORIN_EVENT_LOG");
    unsetenv("NOTIFY_SOCKET");
    service::serviceServerRoutine = service::RunServer;
    service::consoleMode = 0;
  }

  // ServiceMain on a thread of its own, as the dispatcher runs it.
  static std::thread StartService() {
    return std::thread([] {
      char name[] = "PelvorinService";
      char* argv[] = {name, nullptr};
      service::ServiceMain(1, argv);
    });
  }

  std::string EventLog() const { return ReadWholeFile(eventLog_); }

  TempFolder folder_;
  std::string eventLog_;
};

std::string AbstractName(const char* what) {
  return "@pelvorin-test-" + std::to_string(getpid()) + "-" + what;
}

TEST_F(ServiceFrameTest, OneStartAndOneStopMakeTheReportsInOrder) {
  NotifyListener manager(AbstractName("start-stop"));
  ASSERT_TRUE(manager.IsBound());
  setenv("NOTIFY_SOCKET", manager.Address().c_str(), 1);

  std::thread service = StartService();
  std::vector<std::string> reports = manager.Until("READY=1");
  // The control handler runs on the dispatcher's thread; here, the test's.
  service::ServiceCtrlHandler(platform::kServiceControlInterrogate);
  service::ServiceCtrlHandler(platform::kServiceControlStop);
  service.join();
  for (std::string& report : manager.Until("STATUS=Stopped", 1000)) reports.push_back(report);

  // The interrogation repeats the running report without moving the counter.
  std::vector<std::string> expected{kStartPending1, kStartPending2, kRunning, kRunning, kStopPending3, kStopped};
  EXPECT_EQ(reports, expected);
  EXPECT_EQ(service::serviceStatus.dwServiceType, platform::kServiceWin32OwnProcess);
  EXPECT_EQ(service::checkPoint, 4u);
  EXPECT_EQ(EventLog(), "");
}

TEST_F(ServiceFrameTest, TheLastLoggedErrorIsTheExitCode) {
  NotifyListener manager(AbstractName("logged-error"));
  ASSERT_TRUE(manager.IsBound());
  setenv("NOTIFY_SOCKET", manager.Address().c_str(), 1);
  serverRun = ServerRun::LogFailureAndReturn;

  StartService().join();

  std::vector<std::string> reports = manager.Until("STATUS=Stopped", 1000);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), "STATUS=Stopped, exit code 5, accepts stop\nERRNO=5");
  EXPECT_EQ(EventLog(), "PelvorinService\t1\tPelvorinService error: 5\tStand-in failure\n");
}

TEST_F(ServiceFrameTest, AFailedFirstReportSkipsTheServerAndEndsWithItsCode) {
  // Nobody listens at this address, so every report fails.
  setenv("NOTIFY_SOCKET", AbstractName("nobody").c_str(), 1);

  StartService().join();

  EXPECT_EQ(serverCalls, 0);
  EXPECT_EQ(service::lastErrorCode, static_cast<std::uint32_t>(ECONNREFUSED));
  std::string record = "PelvorinService\t1\tPelvorinService error: " + std::to_string(ECONNREFUSED) +
                       "\tSetServiceStatus\n";
  // The start-pending report, then the stopped report that carries its code.
  EXPECT_EQ(EventLog(), record + record);
  EXPECT_EQ(service::serviceStatus.dwCurrentState, platform::kServiceStopped);
  EXPECT_EQ(service::serviceStatus.dwWin32ExitCode, static_cast<std::uint32_t>(ECONNREFUSED));
}

TEST_F(ServiceFrameTest, WithoutAServiceManagerTheServiceDoesNotRun) {
  unsetenv("NOTIFY_SOCKET");

  StartService().join();

  EXPECT_EQ(serverCalls, 0);
  EXPECT_EQ(service::statusHandle, 0u);
  EXPECT_EQ(EventLog(), "");
}

TEST_F(ServiceFrameTest, ConsoleModeReportsSuccessAndLogsNothing) {
  service::consoleMode = 1;

  EXPECT_EQ(service::ReportServiceStatus(platform::kServiceStartPending, 0, 3000), 1);
  platform::SetLastError(EIO);
  service::LogServiceError("ignored");

  EXPECT_EQ(service::checkPoint, 1u);
  EXPECT_EQ(service::lastErrorCode, 0u);
  EXPECT_EQ(EventLog(), "");
}

}  // namespace
