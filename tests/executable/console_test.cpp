#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "support/LoopbackClient.h"
#include "support/ServerProcess.h"

namespace {

using testing_support::LoopbackClient;
using testing_support::ServerProcess;

constexpr int kFirstClientPort = 8001;

// Connects, retrying while the server is still opening its ports.
bool ConnectWithin(LoopbackClient& client, int port) {
  for (int i = 0; i < 100; ++i) {
    if (client.Connect(port)) return true;
    usleep(50000);
  }
  return false;
}

TEST(ConsoleRun, ServesTheLobbyPrintsItsStatisticsAndStopsOnCtrlC) {
  ServerProcess server("CLIENTS_PER_GROUP: 3\nEND\n");
  ASSERT_TRUE(server.Start({"-debug"}));
  ASSERT_TRUE(server.WaitForOutput("Debug/Win95 Pelvorin Service.\n"));
  LoopbackClient first;
  LoopbackClient second;
  ASSERT_TRUE(ConnectWithin(first, kFirstClientPort));
  ASSERT_TRUE(second.Connect(kFirstClientPort + 1));
  EXPECT_TRUE(server.WaitForOutput("TOTAL CLIENTS: 2 \nNUM OF SESSIONS: 0 \nNUM GATHERING: 2 \nPOSSIBILE: 3 \n\n"));
  auto countdown = first.Receive(3000);
  ASSERT_TRUE(countdown.has_value());
  EXPECT_TRUE(*countdown == "TTG89" || *countdown == "TTG90") << *countdown;

  server.Signal(SIGINT);
  EXPECT_EQ(server.WaitForExit(), 0);
  EXPECT_NE(server.Output().find("\nStopping Pelvorin Service.\n"), std::string::npos);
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
  ASSERT_TRUE(ConnectWithin(players[0], kFirstClientPort));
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

struct RefusedStart {
  const char* serverCfg;
  const char* text;
};

TEST(ConsoleRun, RefusesToStartWithoutAValidServerCfg) {
  const RefusedStart cases[] = {
      {nullptr, "You need a server.cfg file to operate Pelvorin Server...\n\n"},
      {"NUM_OF_CLIENTS: 4\nPORT: 9000\n", "Invalid field: PORT:"},
  };
  for (const RefusedStart& c : cases) {
    SCOPED_TRACE(c.text);
    ServerProcess server(c.serverCfg);
    ASSERT_TRUE(server.Start({"/DEBUG"}));
    EXPECT_EQ(server.WaitForExit(), 0);
    EXPECT_EQ(server.Output(), std::string("Debug/Win95 Pelvorin Service.\n") + c.text);
  }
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

}  // namespace
