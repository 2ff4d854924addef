#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/LoopbackClient.h"
#include "support/PortHolder.h"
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

  // A copy of the server beside this server.cfg in the test's folder,
  // started as systemd would start it.
  ChildProcess StartCopy(const std::string& serverCfg, const NotifyListener& manager) {
    std::string program = folder_ / "pelvorin-server";
    std::filesystem::copy_file(PELVORIN_SERVER_EXE, program);
    testing_support::WriteWholeFile(folder_ / "server.cfg", serverCfg);
    return ChildProcess(program, {}, {"NOTIFY_SOCKET=" + manager.Address(), "PELVORIN_EVENT_LOG=" + (folder_ / "events")},
                        folder_ / "stdout", false);
  }

  TempFolder folder_;
};

TEST_F(DispatcherTest, RunByHandItSaysWhyItEndsAndPointsAtDebug) {
  ChildProcess server(PELVORIN_SERVER_EXE, {}, {"NOTIFY_SOCKET", "PELVORIN_EVENT_LOG=" + (folder_ / "events")},
                      folder_ / "stdout", true);
  ASSERT_TRUE(server.Started());

  EXPECT_EQ(server.Wait(), 1);
  EXPECT_EQ(Output(), std::string(kUsage) +
                          "Not started by the service manager: run \"pelvorin-server -debug\" to serve from this "
                          "console, or -check to test server.cfg and the ports.\n");
  EXPECT_EQ(EventLog(), "PelvorinService\t1\tPelvorinService error: 1063\tStartServiceCtrlDispatcher failed.\n");
}

TEST_F(DispatcherTest, StartedAsANotifyServiceItReportsAndStopsOnSigterm) {
  NotifyListener manager(folder_ / "notify");
  ASSERT_TRUE(manager.IsBound());
  ChildProcess server = StartServer(manager.Address());
  ASSERT_TRUE(server.Started());

  std::vector<std::string> reports = manager.Until("READY=1");
  // Ready means serving: the ports are open by then.
  testing_support::LoopbackClient client;
  EXPECT_TRUE(client.Connect(8001));
  server.Signal(SIGHUP);  // systemctl reload: the state is reported again, and the loop reloads
  for (std::string& report : manager.Until("READY=1")) reports.push_back(report);
  server.Signal(SIGTERM);
  for (std::string& report : manager.Until("STATUS=Stopped")) reports.push_back(report);

  std::vector<std::string> expected{kStartPending1, kStartPending2, kRunning, kRunning, kStopPending3, kStopped};
  EXPECT_EQ(reports, expected);
  EXPECT_EQ(server.Wait(), 0);
  EXPECT_EQ(Output(), kUsage);
  EXPECT_EQ(EventLog(),
            "PelvorinService\t4\tReload request: reloaded server.cfg, the ban file and the admin token: nothing "
            "changed.\n");
}

// With DRAIN_SECONDS, systemd's stop lets the session play on: the service
// asks systemd to wait that long, and stops by itself, cleanly, once it ends.
TEST_F(DispatcherTest, WithDrainSecondsAStopWaitsForTheSessionAndTellsSystemdHowLong) {
  NotifyListener manager(folder_ / "notify");
  ASSERT_TRUE(manager.IsBound());
  ChildProcess server = StartCopy("NUM_OF_CLIENTS: 2\nCLIENTS_PER_GROUP: 2\nDRAIN_SECONDS: 60\nEND\n", manager);
  ASSERT_TRUE(server.Started());
  manager.Until("READY=1");
  testing_support::LoopbackClient first;
  testing_support::LoopbackClient second;
  ASSERT_TRUE(first.Connect(8001));
  ASSERT_TRUE(second.Connect(8002));
  ASSERT_EQ(second.ReceiveAll(300).size(), 3u);

  server.Signal(SIGTERM);
  std::vector<std::string> reports = manager.Until("STOPPING=1\nSTATUS=Stop pending, check point 4");
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), kStopPending3);
  // The drain's 60 s and 30 s for the stop, less the moment since the drain began.
  std::size_t extend = reports.back().find("\nEXTEND_TIMEOUT_USEC=");
  ASSERT_NE(extend, std::string::npos) << reports.back();
  long long microseconds = std::stoll(reports.back().substr(extend + 21));
  EXPECT_GT(microseconds, 85000000);
  EXPECT_LE(microseconds, 90000000);
  ASSERT_TRUE(first.Send("FIR 1"));
  EXPECT_EQ(second.Receive(), "FIR 1");

  first.Close();
  EXPECT_EQ(manager.Until("STATUS=Stopped").back(), kStopped);
  EXPECT_EQ(server.Wait(), 0);
  EXPECT_NE(EventLog().find("Stop request: draining: "), std::string::npos) << EventLog();
}

// A warning does not stop the service: it starts, and the journal has it.
TEST_F(DispatcherTest, ASettingsWarningGoesToTheJournalAndTheServiceStarts) {
  NotifyListener manager(folder_ / "notify");
  ASSERT_TRUE(manager.IsBound());
  ChildProcess server = StartCopy("NUM_OF_CLIENTS: 2\nEND\nMETRICS_PORT: 9100\n", manager);
  ASSERT_TRUE(server.Started());

  std::vector<std::string> reports = manager.Until("READY=1");
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), kRunning);
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
  EXPECT_EQ(EventLog(), "PelvorinService\t2\t" + folder_.Path() +
                            "/server.cfg:3: text after END is not read (\"METRICS_PORT:\" and what follows): put the "
                            "settings before END.\n");
}

struct FailedStartCase {
  const char* name;
  const char* serverCfg;  // nullptr: none beside the program
  std::vector<int> heldPorts;
  const char* eventLog;   // "@": the folder
  const char* stopped;
};
PRINT_CASE_BY_NAME(FailedStartCase)

const FailedStartCase kFailedStarts[] = {
    {"no server.cfg", nullptr, {},
     "PelvorinService\t1\t@/server.cfg: cannot be read: No such file or directory. The server reads server.cfg from "
     "the folder of its program and does not start without it.\n"
     "PelvorinService\t1\tPelvorinService error: 2\tYou need a server.cfg file to operate Pelvorin Server...\n",
     "STATUS=Stopped, exit code 2, accepts stop\nERRNO=2"},
    {"an invalid key", "NUM_OF_CLIENTS: 3\nPORT: 9000\nEND\n", {},
     "PelvorinService\t1\t@/server.cfg:2: unknown key \"PORT:\". The keys are ",
     "STATUS=Stopped, exit code 1610, accepts stop\nERRNO=1610"},
    {"every client slot taken", "NUM_OF_CLIENTS: 2\nEND\n", {8001, 8002},
     "PelvorinService\t1\tClient slot 0 (port 8001) cannot listen: Address already in use; trying again every second.\n"
     "PelvorinService\t1\tClient slot 1 (port 8002) cannot listen: Address already in use; trying again every second.\n"
     "PelvorinService\t1\tPelvorinService error: 98\tNo client slot can listen (ports 8001 to 8002): Address already "
     "in use. Is another copy of the server running?\n",
     "STATUS=Stopped, exit code 98, accepts stop\nERRNO=98"},
};

class FailedStart : public DispatcherTest, public testing::WithParamInterface<FailedStartCase> {};

// A start that cannot serve ends as a failure that systemd shows, with the
// reason in the journal, and is never reported ready.
TEST_P(FailedStart, IsLoggedAndReportedAsAFailure) {
  const FailedStartCase& c = GetParam();
  std::string program = folder_ / "pelvorin-server";
  std::filesystem::copy_file(PELVORIN_SERVER_EXE, program);
  if (c.serverCfg) testing_support::WriteWholeFile(folder_ / "server.cfg", c.serverCfg);
  std::vector<std::unique_ptr<testing_support::PortHolder>> held;
  for (int port : c.heldPorts) {
    held.push_back(std::make_unique<testing_support::PortHolder>(port));
    ASSERT_TRUE(held.back()->Holds()) << port;
  }
  NotifyListener manager(folder_ / "notify");
  ASSERT_TRUE(manager.IsBound());
  ChildProcess server(program, {}, {"NOTIFY_SOCKET=" + manager.Address(), "PELVORIN_EVENT_LOG=" + (folder_ / "events")},
                      folder_ / "stdout", false);
  ASSERT_TRUE(server.Started());

  std::vector<std::string> expected{kStartPending1, kStartPending2, c.stopped};
  EXPECT_EQ(manager.Until("STATUS=Stopped"), expected);
  EXPECT_EQ(server.Wait(), 1);
  std::string log;
  for (const char* p = c.eventLog; *p != '\0'; ++p) log += *p == '@' ? folder_.Path() : std::string(1, *p);
  EXPECT_EQ(EventLog().rfind(log, 0), 0u) << EventLog();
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
