#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ServiceTestSupport.h"
#include "support/TestNames.h"

namespace {

using testing_support::ChildProcess;
using testing_support::NotifyListener;
using testing_support::ReadWholeFile;
using testing_support::TempFolder;

constexpr char kUsage[] =
    "Server -install          to install the service\n"
    "Server -remove           to remove the service\n"
    "Server -debug <params>   to run as a console app for debugging\n"
    "\nStartServiceCtrlDispatcher being called.\n"
    "This may take several seconds.  Please wait.\n";

constexpr char kStartPending1[] = "STATUS=Start pending, check point 1, wait hint 3000 ms\nEXTEND_TIMEOUT_USEC=3000000";
constexpr char kStartPending2[] = "STATUS=Start pending, check point 2, wait hint 3000 ms\nEXTEND_TIMEOUT_USEC=3000000";
constexpr char kRunning[] = "READY=1\nSTATUS=Running, accepts stop";
constexpr char kStopPending3[] = "STOPPING=1\nSTATUS=Stop pending, check point 3, wait hint 0 ms, accepts stop";
constexpr char kStopped[] = "STATUS=Stopped, exit code 0, accepts stop";

// The server program as systemd would start it: its notices go to a socket
// of the test's, its event-log records to a file.
class DispatcherTest : public testing::Test {
 protected:
  std::string Output() const { return ReadWholeFile(folder_ / "stdout"); }
  std::string EventLog() const { return ReadWholeFile(folder_ / "events"); }

  ChildProcess StartServer(const std::string& notifySocket) {
    std::string notify = notifySocket.empty() ? "NOTIFY_SOCKET" : "NOTIFY_SOCKET=" + notifySocket;
    return ChildProcess(PELVORIN_SERVER_EXE, {}, {notify, "PELVORIN_EVENT_LOG=" + (folder_ / "events")},
                        folder_ / "stdout", false);
  }

  TempFolder folder_;
};

TEST_F(DispatcherTest, WithoutTheServiceManagerTheFailureGoesToTheLogOnly) {
  ChildProcess server = StartServer("");
  ASSERT_TRUE(server.Started());

  EXPECT_EQ(server.Wait(), 1);
  EXPECT_EQ(Output(), kUsage);
  EXPECT_EQ(EventLog(), "PelvorinService\t1\tPelvorinService error: 1063\tStartServiceCtrlDispatcher failed.\n");
}

TEST_F(DispatcherTest, StartedAsANotifyServiceItReportsAndStopsOnSigterm) {
  NotifyListener manager(folder_ / "notify");
  ASSERT_TRUE(manager.IsBound());
  ChildProcess server = StartServer(manager.Address());
  ASSERT_TRUE(server.Started());

  std::vector<std::string> reports = manager.Until("READY=1");
  server.Signal(SIGHUP);  // an interrogation
  for (std::string& report : manager.Until("READY=1")) reports.push_back(report);
  server.Signal(SIGTERM);
  for (std::string& report : manager.Until("STATUS=Stopped")) reports.push_back(report);

  std::vector<std::string> expected{kStartPending1, kStartPending2, kRunning, kRunning, kStopPending3, kStopped};
  EXPECT_EQ(reports, expected);
  EXPECT_EQ(server.Wait(), 0);
  EXPECT_EQ(Output(), kUsage);
  EXPECT_EQ(EventLog(), "");
}

struct FailedStartCase {
  const char* name;
  const char* serverCfg;  // nullptr: none beside the program
  const char* eventLog;
  const char* stopped;
};
PRINT_CASE_BY_NAME(FailedStartCase)

const FailedStartCase kFailedStarts[] = {
    {"no server.cfg", nullptr,
     "PelvorinService\t1\tPelvorinService error: 2\tYou need a server.cfg file to operate Pelvorin Server...\n",
     "STATUS=Stopped, exit code 2, accepts stop\nERRNO=2"},
    {"an invalid key", "NUM_OF_CLIENTS: 3\nPORT: 9000\nEND\n",
     "PelvorinService\t1\tPelvorinService error: 1610\tInvalid field: PORT:\n",
     "STATUS=Stopped, exit code 1610, accepts stop\nERRNO=1610"},
    {"an address it cannot use", "LISTEN_ADDRESS: 192.0.2\nEND\n",
     "PelvorinService\t1\tPelvorinService error: 1610\tLISTEN_ADDRESS: 192.0.2 is not an IPv4 address such as "
     "192.0.2.10.\n",
     "STATUS=Stopped, exit code 1610, accepts stop\nERRNO=1610"},
};

class FailedStart : public DispatcherTest, public testing::WithParamInterface<FailedStartCase> {};

// The service counts as running before it reads server.cfg, so a bad file
// must end it as a failure that systemd shows, with the reason in the journal.
TEST_P(FailedStart, IsLoggedAndReportedAsAFailure) {
  const FailedStartCase& c = GetParam();
  std::string program = folder_ / "pelvorin-server";
  std::filesystem::copy_file(PELVORIN_SERVER_EXE, program);
  if (c.serverCfg) testing_support::WriteWholeFile(folder_ / "server.cfg", c.serverCfg);
  NotifyListener manager(folder_ / "notify");
  ASSERT_TRUE(manager.IsBound());
  ChildProcess server(program, {}, {"NOTIFY_SOCKET=" + manager.Address(), "PELVORIN_EVENT_LOG=" + (folder_ / "events")},
                      folder_ / "stdout", false);
  ASSERT_TRUE(server.Started());

  std::vector<std::string> expected{kStartPending1, kStartPending2, kRunning, c.stopped};
  EXPECT_EQ(manager.Until("STATUS=Stopped"), expected);
  EXPECT_EQ(server.Wait(), 1);
  EXPECT_EQ(EventLog(), c.eventLog);
  EXPECT_EQ(Output(), kUsage);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedStart, testing::ValuesIn(kFailedStarts), testing_support::CaseName());

TEST_F(DispatcherTest, ABanFileThatCannotBeReadStopsTheServiceWithItsPathAndLine) {
  std::string program = folder_ / "pelvorin-server";
  std::filesystem::copy_file(PELVORIN_SERVER_EXE, program);
  testing_support::WriteWholeFile(folder_ / "server.cfg", "END\n");
  testing_support::WriteWholeFile(folder_ / "bans.txt", "203.0.113.7/24 never\n");
  NotifyListener manager(folder_ / "notify");
  ASSERT_TRUE(manager.IsBound());
  ChildProcess server(program, {}, {"NOTIFY_SOCKET=" + manager.Address(), "PELVORIN_EVENT_LOG=" + (folder_ / "events")},
                      folder_ / "stdout", false);
  ASSERT_TRUE(server.Started());
  EXPECT_EQ(manager.Until("STATUS=Stopped").back(), "STATUS=Stopped, exit code 1610, accepts stop\nERRNO=1610");
  EXPECT_EQ(server.Wait(), 1);
  EXPECT_EQ(EventLog(), "PelvorinService\t1\tPelvorinService error: 1610\tThe ban file cannot be read: " +
                            (folder_ / "bans.txt") +
                            ":1: \"203.0.113.7/24\" has bits set beyond its /24 prefix: did you mean 203.0.113.0/24? - "
                            "the server does not start without its bans: mend the file, or move it away.\n");
}

}  // namespace
