#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "support/LoopbackClient.h"
#include "support/ServerProcess.h"
#include "support/TestNames.h"

namespace {

using testing_support::ConnectWhileStarting;
using testing_support::LoopbackClient;
using testing_support::ServerProcess;

constexpr int kFirstClientPort = 8001;

TEST(ConsoleRun, ServesTheLobbyPrintsItsStatisticsAndStopsOnCtrlC) {
  ServerProcess server("CLIENTS_PER_GROUP: 3\nEND\n");
  ASSERT_TRUE(server.Start({"-debug"}));
  ASSERT_TRUE(server.WaitForOutput("Debug/Win95 Pelvorin Service.\n"));
  LoopbackClient first;
  LoopbackClient second;
  ASSERT_TRUE(ConnectWhileStarting(first, kFirstClientPort));
  ASSERT_TRUE(second.Connect(kFirstClientPort + 1));
  EXPECT_TRUE(server.WaitForOutput("TOTAL CLIENTS: 2 \nNUM OF SESSIONS: 0 \nNUM GATHERING: 2 \nPOSSIBILE: 3 \n\n"));
  auto countdown = first.Receive(3000);
  ASSERT_TRUE(countdown.has_value());
  EXPECT_TRUE(*countdown == "TTG89" || *countdown == "TTG90") << *countdown;

  server.Signal(SIGINT);
  EXPECT_EQ(server.WaitForExit(), 0);
  EXPECT_NE(server.Output().find("\nStopping Pelvorin Service.\n"), std::string::npos);
}

// A log collector that stalls, a terminal after Ctrl+S: a container runtime
// would kill a server that its stop request cannot reach.
TEST(ConsoleRun, SigtermEndsTheRunAtOnceWhileNobodyReadsTheOutput) {
  ServerProcess server("END\n");
  ASSERT_TRUE(server.Start({"-debug"}));
  ASSERT_TRUE(server.WaitForOutput("TOTAL CLIENTS: 0 \n"));
  ASSERT_TRUE(server.StallOutput());
  usleep(300000);  // a few passes find the output full
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitForExit(1000), 0);
}

// Ctrl+C keeps coming while the process exits and closes its 1000 slots: the
// stop request must never reach a server that is being destroyed.
TEST(ConsoleRun, ABurstOfCtrlCDuringTheExitEndsCleanly) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    ServerProcess server("NUM_OF_CLIENTS: 1000\nEND\n");
    ASSERT_TRUE(server.Start({"-debug"}));
    ASSERT_TRUE(server.WaitForOutput("TOTAL CLIENTS: 0 \n"));
    // About 100 ms of Ctrl+C, fewer than the output pipe holds lines for.
    for (int i = 0; i < 1000; ++i) {
      server.Signal(SIGINT);
      usleep(100);
    }
    EXPECT_EQ(server.WaitForExit(), 0) << "attempt " << attempt;
  }
}

TEST(ConsoleRun, FourClientsFormASessionAndHearEachOther) {
  ServerProcess server("END\n");
  ASSERT_TRUE(server.Start({"-debug"}));
  std::vector<LoopbackClient> players(4);
  ASSERT_TRUE(ConnectWhileStarting(players[0], kFirstClientPort));
  for (int k = 1; k < 4; ++k) ASSERT_TRUE(players[k].Connect(kFirstClientPort + k));
  std::string seed;
  for (int k = 0; k < 4; ++k) {
    std::vector<std::string> start;
    for (int i = 0; i < 3; ++i) start.push_back(players[k].Receive(3000).value_or("(nothing)"));
    if (k == 0) seed = start[0];
    EXPECT_EQ(start[0].substr(0, 3), "RND");
    EXPECT_EQ(start[0], seed);
    EXPECT_EQ(start[1], "PLR" + std::to_string(k));
    EXPECT_EQ(start[2], "NUP4");
  }
  const std::string shot = "FIR 12 \x01\xff done";
  ASSERT_TRUE(players[2].Send(shot));
  for (int k : {0, 1, 3}) EXPECT_EQ(players[k].Receive(3000), shot) << "player " << k;
  EXPECT_EQ(players[2].Receive(200), std::nullopt);

  server.Signal(SIGINT);
  EXPECT_EQ(server.WaitForExit(), 0);
}

// A second copy started by mistake finds every port taken: it names each and
// stops as a failed start, where it used to run with no port at all.
TEST(ConsoleRun, ASecondCopyNamesThePortsItCannotOpenAndStops) {
  ServerProcess first("NUM_OF_CLIENTS: 2\nEND\n");
  ASSERT_TRUE(first.Start({"-debug"}));
  ASSERT_TRUE(first.WaitForOutput("TOTAL CLIENTS: 0 \n"));
  ServerProcess second("NUM_OF_CLIENTS: 2\nEND\n");
  ASSERT_TRUE(second.Start({"-debug"}));
  EXPECT_EQ(second.WaitForExit(), 1);
  EXPECT_EQ(second.Output(),
            "Debug/Win95 Pelvorin Service.\n"
            "Client slot 0 (port 8001) cannot listen: Address already in use; trying again every second.\n"
            "Client slot 1 (port 8002) cannot listen: Address already in use; trying again every second.\n"
            "The monitor port 7999 cannot listen: Address already in use; trying again every second.\n"
            "The reset port 8000 cannot listen: Address already in use; trying again every second.\n");
  EXPECT_EQ(second.Errors(),
            "No client slot can listen (ports 8001 to 8002): Address already in use. Is another copy of the server "
            "running?\n");
  first.Signal(SIGINT);
  EXPECT_EQ(first.WaitForExit(), 0);
}

// The operator must never believe that a ban holds when it does not.
TEST(ConsoleRun, ABanFileThatCannotBeReadStopsTheStartWithItsLine) {
  ServerProcess server("END\n");
  std::FILE* bans = std::fopen((server.Folder() + "/bans.txt").c_str(), "w");
  std::fputs("203.0.113.7 never\n203.0.113.8 nevermore\n", bans);
  std::fclose(bans);
  ASSERT_TRUE(server.Start({"-debug"}));
  EXPECT_EQ(server.WaitForExit(), 1);
  EXPECT_NE(server.Output().find("The ban file cannot be read: " + server.Folder() +
                                 "/bans.txt:2: \"nevermore\" is neither \"never\" nor a UTC time"),
            std::string::npos)
      << server.Output();
}

// The mistakes of a first hour with server.cfg: standard output keeps its
// texts, standard error says where and what, and a start that stops exits
// with a failure status. "@" stands for the file's full path.
struct SettingsMistake {
  const char* name;
  const char* serverCfg;  // nullptr: none beside the program
  const char* output;     // standard output after the start line, when it stops
  const char* errors;     // standard error begins with this
  int exitStatus;         // -1: it starts, and stops on Ctrl+C with status 0
};
PRINT_CASE_BY_NAME(SettingsMistake)

const SettingsMistake kMistakes[] = {
    {"no server.cfg", nullptr, "You need a server.cfg file to operate Pelvorin Server...\n\n",
     "@: cannot be read: No such file or directory.", 1},
    {"a mistyped key", "NUM_OF_CLIENT: 10\nEND\n", "Invalid field: NUM_OF_CLIENT:",
     "@:1: unknown key \"NUM_OF_CLIENT:\": did you mean NUM_OF_CLIENTS:?\n", 1},
    {"an unknown key", "NUM_OF_CLIENTS: 4\nPORT: 9000\n", "Invalid field: PORT:", "@:2: unknown key \"PORT:\". The keys are",
     1},
    {"a value that is no number", "NUM_OF_CLIENTS: ten\nEND\n", "Invalid field: ten",
     "@:1: NUM_OF_CLIENTS: needs a whole number, not \"ten\".\n", 1},
    {"two mistakes, both said", "NUM_OF_CLIENT: 10\nGATHER_TIME: soon\nEND\n", "Invalid field: NUM_OF_CLIENT:",
     "@:1: unknown key \"NUM_OF_CLIENT:\": did you mean NUM_OF_CLIENTS:?\n"
     "@:2: GATHER_TIME: needs a whole number, not \"soon\".\n",
     1},
    {"a line appended after END", "NUM_OF_CLIENTS: 2\nEND\nMETRICS_PORT: 9100\n", nullptr,
     "@:3: text after END is not read (\"METRICS_PORT:\" and what follows): put the settings before END.\n", -1},
    {"sessions of none", "NUM_OF_CLIENTS: 2\nCLIENTS_PER_GROUP: 0\nEND\n", nullptr,
     "@:2: CLIENTS_PER_GROUP: 0 is below 1", -1},
    {"sessions of fifty", "NUM_OF_CLIENTS: 2\nCLIENTS_PER_GROUP: 50\nEND\n", nullptr,
     "@:2: CLIENTS_PER_GROUP: 50 is above 12", -1},
};

class SettingsMistakeRun : public testing::TestWithParam<SettingsMistake> {};

TEST_P(SettingsMistakeRun, IsExplainedWithPathAndLine) {
  const SettingsMistake& c = GetParam();
  ServerProcess server(c.serverCfg);
  ASSERT_TRUE(server.Start({"/DEBUG"}));
  if (c.exitStatus >= 0) {
    EXPECT_EQ(server.WaitForExit(), c.exitStatus);
    EXPECT_EQ(server.Output(), std::string("Debug/Win95 Pelvorin Service.\n") + c.output);
  } else {
    ASSERT_TRUE(server.WaitForOutput("TOTAL CLIENTS: 0 \n"));
    server.Signal(SIGINT);
    EXPECT_EQ(server.WaitForExit(), 0);
  }
  std::string expected;
  for (const char* p = c.errors; *p != '\0'; ++p) expected += *p == '@' ? server.Folder() + "/server.cfg" : std::string(1, *p);
  EXPECT_EQ(server.Errors().rfind(expected, 0), 0u) << server.Errors();
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsMistakeRun, testing::ValuesIn(kMistakes), testing_support::CaseName());

}  // namespace
