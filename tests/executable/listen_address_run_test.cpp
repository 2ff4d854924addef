#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "support/LoopbackClient.h"
#include "support/ServerProcess.h"

namespace {

using testing_support::LoopbackClient;
using testing_support::ServerProcess;

constexpr int kFirstClientPort = 8001;

// A console run as a container runtime drives it: the settings choose the
// address of the client slots, and SIGTERM is the stop request.
TEST(ConsoleRun, ListensWhereLISTEN_ADDRESSSaysAndStopsOnSigterm) {
  ServerProcess server("NUM_OF_CLIENTS: 2\nLISTEN_ADDRESS: 127.0.0.2\nEND\n");
  ASSERT_TRUE(server.Start({"-debug"}));
  ASSERT_TRUE(server.WaitForOutput("TOTAL CLIENTS: 0 \n"));
  LoopbackClient player;
  EXPECT_TRUE(player.ConnectTo("127.0.0.2", kFirstClientPort));
  LoopbackClient elsewhere;
  EXPECT_FALSE(elsewhere.Connect(kFirstClientPort + 1));
  EXPECT_TRUE(server.WaitForOutput("TOTAL CLIENTS: 1 \n"));

  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitForExit(), 0);
  EXPECT_NE(server.Output().find("\nStopping Pelvorin Service.\n"), std::string::npos);
  EXPECT_TRUE(player.WaitForClose());
}

// Falling back to every address would open the slots where the operator
// did not want them.
TEST(ConsoleRun, RefusesToStartOnAnAddressItCannotUse) {
  ServerProcess server("LISTEN_ADDRESS: 10.0.0.300\nEND\n");
  ASSERT_TRUE(server.Start({"-debug"}));
  EXPECT_EQ(server.WaitForExit(), 1);
  EXPECT_EQ(server.Output(),
            "Debug/Win95 Pelvorin Service.\n"
            "LISTEN_ADDRESS: 10.0.0.300 is not an IPv4 address such as 192.0.2.10.\n");
  LoopbackClient client;
  EXPECT_FALSE(client.Connect(kFirstClientPort));
}

}  // namespace
