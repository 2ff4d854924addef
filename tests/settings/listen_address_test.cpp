#include <gtest/gtest.h>

#include "settings/ListenAddress.h"
#include "support/TestServer.h"

namespace {

using testing_support::LoopbackClient;
using testing_support::TestServer;

TEST(ListenAddress, TakesOnlyADottedIPv4Address) {
  struct Case {
    const char* text;
    bool valid;
    std::uint32_t address;
  };
  const Case cases[] = {
      {"", true, 0},  // not set: every address
      {"0.0.0.0", true, 0},
      {"127.0.0.2", true, 0x7F000002u},
      {"192.0.2.10", true, 0xC000020Au},
      {"255.255.255.255", true, 0xFFFFFFFFu},
      {"256.0.0.1", false, 0},
      {"1.2.3", false, 0},
      {"1.2.3.4.5", false, 0},
      {"1..2.3", false, 0},
      {"1.2.3.", false, 0},
      {"1234.1.1.1", false, 0},
      {"010.0.0.1", false, 0},  // octal to some tools
      {"+1.2.3.4", false, 0},
      {"1.2.3.4x", false, 0},
      {"1.2.3.4/32", false, 0},  // a ban's range, not an address
      {"::1", false, 0},
      {"localhost", false, 0},
      {"END", false, 0},  // the key's value forgotten: the next word is taken
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    constexpr std::uint32_t kUntouched = 0x01020304u;
    platform::BindScope scope{kUntouched};
    EXPECT_EQ(settings::ParseListenAddress(c.text, scope), c.valid);
    EXPECT_EQ(scope.address, c.valid ? c.address : kUntouched);
  }
}

// The slots listen on the address alone, also after a client has gone and
// the slot listens again; the operator ports stay on 127.0.0.1.
TEST(ListenAddress, ClientSlotsListenThereAndOperatorPortsStayOnLoopback) {
  settings::ServerSettings settings;
  settings.NUM_OF_CLIENTS = 2;
  settings.LISTEN_ADDRESS = "127.0.0.2";
  TestServer server(settings);

  LoopbackClient elsewhere;
  EXPECT_FALSE(elsewhere.Connect(server.SlotPort(1)));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    LoopbackClient player;
    ASSERT_TRUE(player.ConnectTo("127.0.0.2", server.SlotPort(0)));
    server.Pass();
    EXPECT_TRUE(server.state.Slot(0).IsConnected());
    player.Close();
    server.Pass(2);
    ASSERT_FALSE(server.state.Slot(0).IsConnected());
    EXPECT_FALSE(elsewhere.Connect(server.SlotPort(0)));
  }
  LoopbackClient monitor;
  EXPECT_FALSE(monitor.ConnectTo("127.0.0.2", server.MonitorPort()));
  EXPECT_TRUE(monitor.Connect(server.MonitorPort()));
}

TEST(ListenAddress, AnInvalidAddressOpensNoPort) {
  settings::ServerSettings settings;
  settings.LISTEN_ADDRESS = "10.0.0";
  TestServer server(settings);
  LoopbackClient client;
  EXPECT_FALSE(client.Connect(server.SlotPort(0)));
  EXPECT_FALSE(client.Connect(server.MonitorPort()));
}

}  // namespace
