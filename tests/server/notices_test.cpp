#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "platform/OpenedFile.h"
#include "service/RunMode.h"
#include "service/ServiceFrame.h"
#include "support/AdminClient.h"
#include "support/LoopbackClient.h"
#include "support/PortHolder.h"
#include "support/ServiceTestSupport.h"
#include "support/TestNames.h"
#include "support/TestServer.h"

namespace {

using testing_support::LoopbackClient;
using testing_support::PortHolder;
using testing_support::TestServer;

settings::ServerSettings FourSlots(int perAddress = 0) {
  settings::ServerSettings settings;
  settings.NUM_OF_CLIENTS = 4;
  settings.CLIENTS_PER_GROUP = 10;
  settings.MAX_CLIENTS_PER_ADDRESS = perAddress;
  return settings;
}

// A client of 127.0.0.1 on the slot, turned away by the next pass.
void Refused(TestServer& server, int slot) {
  LoopbackClient client;
  ASSERT_TRUE(client.Connect(server.SlotPort(slot)));
  server.Pass();
  EXPECT_TRUE(client.WaitForClose());
}

std::string RefusalLine(const TestServer& server, int slot) {
  return "Refused a client on port " + std::to_string(server.SlotPort(slot)) +
         ": 127.0.0.1 already holds 1 client slots.\n";
}

TEST(RefusalLog, AnAddressThatKeepsTryingIsSaidOnceThenCountedOnceAMinute) {
  TestServer server(FourSlots(1));
  LoopbackClient held = server.Join(0);
  server.TakeConsole();

  Refused(server, 1);
  Refused(server, 2);
  held.Send("W");
  server.Advance(30000);
  Refused(server, 1);
  // Another address is said on its own.
  LoopbackClient other;
  ASSERT_TRUE(other.ConnectFrom("127.0.0.2", server.SlotPort(3)));
  server.Pass();
  LoopbackClient second;
  ASSERT_TRUE(second.ConnectFrom("127.0.0.2", server.SlotPort(1)));
  server.Pass();
  EXPECT_TRUE(second.WaitForClose());
  other.Close();  // before a session forms with it
  server.Pass();
  std::string console = server.TakeConsole();
  EXPECT_NE(console.find(RefusalLine(server, 1)), std::string::npos) << console;
  std::size_t said = console.find(RefusalLine(server, 1));
  EXPECT_EQ(console.find("127.0.0.1", said + RefusalLine(server, 1).size()), std::string::npos) << console;
  EXPECT_NE(console.find("127.0.0.2 already holds 1 client slots.\n"), std::string::npos) << console;
  EXPECT_EQ(server.state.refusedAddressLimit, 4u);

  held.Send("W");
  server.Advance(30000);  // a minute after the first
  server.Pass();
  console = server.TakeConsole();
  EXPECT_NE(console.find("Refused 2 more clients from 127.0.0.1 in the last minute: it holds 1 client slots.\n"),
            std::string::npos)
      << console;
  EXPECT_EQ(console.find("127.0.0.2"), std::string::npos) << "nothing more came from it";

  // A quiet minute ends the fold: the next refusal is said in full again.
  for (int i = 0; i < 4; ++i) {
    held.Send("W");  // the slot stays held
    server.Advance(30000);
    server.Pass();
  }
  EXPECT_EQ(server.TakeConsole().find("Refused"), std::string::npos);
  Refused(server, 1);
  EXPECT_NE(server.TakeConsole().find(RefusalLine(server, 1)), std::string::npos);
}

// Refusals of a ban are folded the same way, also while the address limit has
// refused nobody.
TEST(RefusalLog, ABannedAddressThatKeepsTryingIsCountedOnceAMinute) {
  TestServer server(FourSlots());
  server.state.bans.Put({{0x7F000002u, 32}, std::nullopt, ""});  // 127.0.0.2, for good
  for (int i = 0; i < 3; ++i) {
    LoopbackClient banned;
    ASSERT_TRUE(banned.ConnectFrom("127.0.0.2", server.SlotPort(0)));
    server.Pass();
    EXPECT_TRUE(banned.WaitForClose());
  }
  EXPECT_EQ(server.state.refusedBanned, 3u);
  server.TakeConsole();

  server.Advance(60000);
  server.Pass();
  EXPECT_NE(server.TakeConsole().find("Refused 2 more clients from 127.0.0.2 in the last minute: it is banned.\n"),
            std::string::npos);
}

// As a service the console is gone: each notice goes to the journal with a
// priority that fits, through the event-log stand-in.
struct JournalCase {
  const char* name;
  settings::ServerSettings settings;
  // Takes ports before the server opens them; "@k" in the records is port
  // basePort + k, "@m" the metrics port.
  std::function<void(server::ServerState&, std::vector<std::unique_ptr<PortHolder>>&)> beforeOpen;
  std::function<void(TestServer&, std::vector<std::unique_ptr<PortHolder>>&)> act;
  const char* records;
};
PRINT_CASE_BY_NAME(JournalCase)

settings::ServerSettings WithMetrics() {
  settings::ServerSettings settings = FourSlots();
  settings.METRICS_PORT = 1;  // a free port of its own
  return settings;
}

void Take(std::vector<std::unique_ptr<PortHolder>>& held, int port) {
  held.push_back(std::make_unique<PortHolder>(port));
  ASSERT_TRUE(held.back()->Holds()) << port;
}

const JournalCase kJournal[] = {
    {"a refused client", FourSlots(1), nullptr,
     [](TestServer& server, auto&) {
       LoopbackClient held = server.Join(0);
       Refused(server, 1);
       Refused(server, 1);  // folded
     },
     "PelvorinService\t2\tRefused a client on port @1: 127.0.0.1 already holds 1 client slots.\n"},
    {"a slot port taken, and given back", FourSlots(),
     [](server::ServerState& state, auto& held) { Take(held, state.settings.basePort + 2); },
     [](TestServer& server, auto& held) {
       server.Advance(1000);
       server.Pass();  // still taken: said once only
       held.clear();
       server.Advance(999);
       server.Pass();  // not a second yet
       server.Advance(1);
       server.Pass();
       server.Advance(1000);
       server.Pass();
     },
     "PelvorinService\t1\tClient slot 2 (port @2) cannot listen: Address already in use; trying again every second.\n"
     "PelvorinService\t4\tClient slot 2 (port @2) listens again.\n"},
    {"the operator ports taken", FourSlots(),
     [](server::ServerState& state, auto& held) {
       Take(held, state.settings.basePort - 2);
       Take(held, state.settings.basePort - 1);
     },
     nullptr,
     "PelvorinService\t1\tThe monitor port @-2 cannot listen: Address already in use; trying again every second.\n"
     "PelvorinService\t1\tThe reset port @-1 cannot listen: Address already in use; trying again every second.\n"},
    {"the metrics port taken", WithMetrics(),
     [](server::ServerState& state, auto& held) { Take(held, state.settings.METRICS_PORT); }, nullptr,
     "PelvorinService\t2\tThe metrics port @m cannot be opened: Address already in use@h; trying again every second.\n"},
    {"a request without the token", WithMetrics(), nullptr,
     [](TestServer& server, auto&) {
       EXPECT_EQ(testing_support::CallApi(server, "GET", "/api/v1/bans", "", "not-the-token").status, 401);
     },
     "PelvorinService\t2\tAdmin API: refused a request from 127.0.0.1 without the right token.\n"},
    {"the reset port used", FourSlots(), nullptr,
     [](TestServer& server, auto&) {
       LoopbackClient player = server.Join(1);
       LoopbackClient trigger;
       ASSERT_TRUE(trigger.Connect(server.ResetPort()));
       server.Pass();
     },
     "PelvorinService\t2\tThe reset port was used: 0 sessions ended, 1 clients disconnected.\n"},
    {"a PG from the monitor", FourSlots(), nullptr,
     [](TestServer& server, auto&) {
       LoopbackClient monitor;
       ASSERT_TRUE(monitor.Connect(server.MonitorPort()));
       server.Pass(2);
       ASSERT_TRUE(monitor.Send("PG6"));
       server.Pass();
     },
     "PelvorinService\t4\tThe monitor set the players per session to 6 (was 10).\n"},
};

class ServiceJournal : public ::testing::TestWithParam<JournalCase> {
 protected:
  void SetUp() override {
    setenv("PELVORIN_EVENT_LOG", (folder_ / "events").c_str(), 1);
    service::consoleMode = 0;
  }
  void TearDown() override { unsetenv("PELVORIN_EVENT_LOG"); }
  testing_support::TempFolder folder_;
};

TEST_P(ServiceJournal, GetsEveryNoticeWithItsPriority) {
  const JournalCase& c = GetParam();
  std::vector<std::unique_ptr<PortHolder>> held;
  TestServer server(c.settings, TestServer::kStartTick, [&](server::ServerState& state) {
    state.consoleOutput = false;
    state.notices.sink = service::LogServiceNotice;
    if (c.beforeOpen) c.beforeOpen(state, held);
  });
  server.Pass();
  if (c.act) c.act(server, held);

  std::string expected;
  for (const char* p = c.records; *p != '\0'; ++p) {
    if (*p != '@') {
      expected += *p;
    } else if (p[1] == 'm') {
      expected += std::to_string(server.AdminPort());
      ++p;
    } else if (p[1] == 'h') {
      // Who holds a port: this test, which took it.
      std::string program;
      std::getline(std::ifstream("/proc/self/comm"), program);
      expected += "; held by process " + std::to_string(::getpid()) + " (" + program + ") of " +
                  platform::UserText(::geteuid());
      ++p;
    } else {
      char* end = nullptr;
      long offset = std::strtol(p + 1, &end, 10);
      expected += std::to_string(server.SlotPort(static_cast<int>(offset)));
      p = end - 1;
    }
  }
  EXPECT_EQ(testing_support::ReadWholeFile(folder_ / "events"), expected);
  EXPECT_EQ(server.TakeConsole(), "") << "a service has no console";
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceJournal, ::testing::ValuesIn(kJournal), testing_support::CaseName());

}  // namespace
