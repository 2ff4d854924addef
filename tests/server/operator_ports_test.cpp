#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestNames.h"
#include "support/TestServer.h"

namespace {

using testing_support::LoopbackClient;
using testing_support::TestServer;
using Messages = std::vector<std::string>;

settings::ServerSettings Settings(int group = 4) {
  settings::ServerSettings settings;
  settings.NUM_OF_CLIENTS = 6;
  settings.CLIENTS_PER_GROUP = group;
  return settings;
}

LoopbackClient ConnectMonitor(TestServer& server) {
  LoopbackClient monitor;
  EXPECT_TRUE(monitor.Connect(server.MonitorPort()));
  server.Pass();
  EXPECT_EQ(monitor.ReceiveAll(30), Messages{}) << "the first status line comes one pass after the accept";
  return monitor;
}

TEST(Monitor, GetsTheCountersOfEachPass) {
  TestServer server(Settings());
  LoopbackClient monitor = ConnectMonitor(server);
  LoopbackClient client;
  ASSERT_TRUE(client.Connect(server.SlotPort(3)));
  server.Pass();
  EXPECT_EQ(monitor.ReceiveAll(30), Messages{"CLIENTS: 0   SESSIONS: 0   GATHERED: 1"});
  server.Pass();
  EXPECT_EQ(monitor.ReceiveAll(30), Messages{"CLIENTS: 1   SESSIONS: 0   GATHERED: 1"});
}

struct CommandCase {
  const char* name;
  const char* command;
  int groupAfter;
  Messages replies;  // after the status line
};
PRINT_CASE_BY_NAME(CommandCase)

const CommandCase kCommands[] = {
    {"PG with a number", "PG6", 6, {"num set to: ", "6"}},
    {"PG with a blank and letters", "PG 7abc", 7, {"num set to: ", " 7abc"}},
    {"PG alone", "PG", 0, {"num set to: ", ""}},
    {"PG with a sign", "PG-3", -3, {"num set to: ", "-3"}},
    {"PG beyond 32 bits saturates", "PG99999999999", 2147483647, {"num set to: ", "99999999999"}},
    {"lower case is ignored", "pg5", 4, {}},
    {"other text is ignored", "XPG5", 4, {}},
};

class MonitorCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(MonitorCommand, SetsTheGroupSizeAndAnswers) {
  const CommandCase& c = GetParam();
  TestServer server(Settings());
  LoopbackClient monitor = ConnectMonitor(server);
  server.TakeConsole();
  ASSERT_TRUE(monitor.Send(c.command));
  server.Pass();
  Messages expected{"CLIENTS: 0   SESSIONS: 0   GATHERED: 0"};
  expected.insert(expected.end(), c.replies.begin(), c.replies.end());
  EXPECT_EQ(monitor.ReceiveAll(30), expected);
  EXPECT_EQ(server.state.settings.CLIENTS_PER_GROUP, c.groupAfter);
  EXPECT_NE(server.TakeConsole().find("POSSIBILE: " + std::to_string(c.groupAfter) + " \n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, MonitorCommand, ::testing::ValuesIn(kCommands), testing_support::CaseName());

TEST(Monitor, TwoCommandsAtOnceAreServedInTwoPasses) {
  TestServer server(Settings());
  LoopbackClient monitor = ConnectMonitor(server);
  ASSERT_TRUE(monitor.SendRaw(std::string("PG2\0PG3\0", 8)));
  server.Pass();
  EXPECT_EQ(server.state.settings.CLIENTS_PER_GROUP, 2);
  server.Pass();
  EXPECT_EQ(server.state.settings.CLIENTS_PER_GROUP, 3);
  EXPECT_EQ(monitor.ReceiveAll(30).size(), 6u);
}

TEST(Monitor, AMonitorThatGoesAwayIsResetAndTheNextOneIsServed) {
  TestServer server(Settings());
  LoopbackClient first = ConnectMonitor(server);
  first.Close();
  for (int i = 0; i < 10 && server.state.monitorConnection.IsConnected(); ++i) server.Pass();
  EXPECT_FALSE(server.state.monitorConnection.IsConnected());
  LoopbackClient second = ConnectMonitor(server);
  server.Pass();
  EXPECT_EQ(second.ReceiveAll(30), Messages{"CLIENTS: 0   SESSIONS: 0   GATHERED: 0"});
}

TEST(Monitor, ChatCopiesComeBeforeTheStatusLineOfTheirPass) {
  TestServer server(Settings(2));
  LoopbackClient monitor = ConnectMonitor(server);
  LoopbackClient first = server.Join(0);
  LoopbackClient second = server.Join(1);
  monitor.ReceiveAll(30);
  first.Send("VER300");
  first.Send("PNA Ann");
  first.Send("CHA gg");
  server.Pass();
  EXPECT_EQ(monitor.ReceiveAll(30), (Messages{"Ann: gg", "CLIENTS: 2   SESSIONS: 1   GATHERED: 0"}));
}

TEST(ResetPort, EndsEverySessionAndDisconnectsEveryClientButTheMonitor) {
  TestServer server(Settings(2));
  LoopbackClient monitor = ConnectMonitor(server);
  LoopbackClient p0 = server.Join(0);
  LoopbackClient p1 = server.Join(1);
  LoopbackClient waiting = server.Join(4);
  ASSERT_FALSE(server.state.sessionList.IsEmpty());
  monitor.ReceiveAll(30);
  server.TakeConsole();

  LoopbackClient trigger;
  ASSERT_TRUE(trigger.Connect(server.ResetPort()));
  server.Pass();
  EXPECT_EQ(trigger.Receive(), "RESET SUCCESSFUL");
  EXPECT_TRUE(trigger.WaitForClose());
  for (LoopbackClient* client : {&p0, &p1, &waiting}) EXPECT_TRUE(client->WaitForClose());
  EXPECT_TRUE(server.state.sessionList.IsEmpty());
  EXPECT_EQ(server.TakeConsole(),
            "The reset port was used: 1 sessions ended, 3 clients disconnected.\n"
            "TOTAL CLIENTS: 0 \nNUM OF SESSIONS: 1 \nNUM GATHERING: 0 \nPOSSIBILE: 2 \n\n");
  EXPECT_EQ(monitor.ReceiveAll(30), Messages{"CLIENTS: 3   SESSIONS: 1   GATHERED: 1"});

  // Every slot takes new clients from the next pass; the gathering clock
  // starts again with the second of them.
  server.Advance(5000);
  server.state.settings.CLIENTS_PER_GROUP = 10;
  LoopbackClient again0 = server.Join(0);
  EXPECT_EQ(monitor.ReceiveAll(30), Messages{"CLIENTS: 0   SESSIONS: 0   GATHERED: 1"});
  server.Advance(1000);
  LoopbackClient again1 = server.Join(5);
  EXPECT_EQ(server.state.gatherStartTick, platform::timeGetTime());
  EXPECT_TRUE(monitor.IsOpen());
  EXPECT_TRUE(server.state.monitorConnection.IsConnected());
  LoopbackClient secondTrigger;
  EXPECT_TRUE(secondTrigger.Connect(server.ResetPort())) << "the reset port listens again";
}

// Nobody logs in on these ports: only this machine may reach them.
TEST(OperatorPorts, AnswerOnlyOnTheLoopbackAddress) {
  TestServer server(Settings());
  LoopbackClient other;
  EXPECT_FALSE(other.ConnectTo("127.0.0.2", server.MonitorPort()));
  EXPECT_FALSE(other.ConnectTo("127.0.0.2", server.ResetPort()));
  EXPECT_TRUE(other.ConnectTo("127.0.0.2", server.SlotPort(0))) << "client ports listen on every address";
  LoopbackClient local;
  EXPECT_TRUE(local.Connect(server.MonitorPort()));
}

}  // namespace
