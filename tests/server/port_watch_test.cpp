#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "admin/MetricsText.h"
#include "support/LoopbackClient.h"
#include "support/PortHolder.h"
#include "support/TestServer.h"

namespace {

using testing_support::LoopbackClient;
using testing_support::PortHolder;
using testing_support::TestServer;

settings::ServerSettings FourSlots() {
  settings::ServerSettings settings;
  settings.NUM_OF_CLIENTS = 4;
  settings.CLIENTS_PER_GROUP = 10;
  return settings;
}

std::string ListeningGauge(const TestServer& server) {
  std::string text = admin::ComposeMetricsText(server.plane.control.Counters());
  std::size_t at = text.find("\npelvorin_client_slots_listening ");
  return at == std::string::npos ? "" : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// While a client holds a slot its port is closed, and another program may
// take it; the slot cannot listen again when the client leaves. That is said
// within a second, and the port is tried each second until it opens.
TEST(PortWatch, ASlotThatCannotListenAgainIsNamedAndTriedUntilItDoes) {
  TestServer server(FourSlots());
  LoopbackClient client = server.Join(1);
  EXPECT_EQ(ListeningGauge(server), "pelvorin_client_slots_listening 3");
  auto thief = std::make_unique<PortHolder>(server.SlotPort(1));
  ASSERT_TRUE(thief->Holds());
  server.TakeConsole();

  client.Close();
  server.Pass();  // the lobby client is gone; its port cannot listen again
  EXPECT_FALSE(server.state.Slot(1).IsListening());
  EXPECT_EQ(ListeningGauge(server), "pelvorin_client_slots_listening 3");
  server.Advance(1000);
  server.Pass();
  std::string named = "Client slot 1 (port " + std::to_string(server.SlotPort(1)) +
                      ") cannot listen: Address already in use; trying again every second.\n";
  EXPECT_NE(server.TakeConsole().find(named), std::string::npos);
  server.Advance(1000);
  server.Pass();
  EXPECT_EQ(server.TakeConsole().find("Client slot"), std::string::npos) << "said once";

  thief.reset();
  server.Advance(1000);
  server.Pass();
  EXPECT_NE(server.TakeConsole().find("Client slot 1 (port " + std::to_string(server.SlotPort(1)) + ") listens again.\n"),
            std::string::npos);
  EXPECT_EQ(ListeningGauge(server), "pelvorin_client_slots_listening 4");
  LoopbackClient next = server.Join(1);
  EXPECT_TRUE(next.IsOpen());
}

}  // namespace
