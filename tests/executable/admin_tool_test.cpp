#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/LoopbackClient.h"
#include "support/ServerProcess.h"
#include "support/ToolProcess.h"

#ifndef PELVORIN_MONITOR_EXE
#define PELVORIN_MONITOR_EXE ""
#endif

namespace {

using testing_support::LoopbackClient;
using testing_support::ServerProcess;
using testing_support::ToolProcess;
using Arguments = std::vector<std::string>;

constexpr int kFirstClientPort = 8001;
constexpr const char* kServerCfg = "NUM_OF_CLIENTS: 4\nCLIENTS_PER_GROUP: 2\nADMIN_PORT: 8010\nEND\n";

struct ToolRun {
  int status;
  std::string output;
  std::string errors;
};

// pelvorin-monitor pointed at the server's program: it finds the port in
// its server.cfg and the token the server wrote beside it.
class AdminTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(PELVORIN_MONITOR_EXE).empty()) GTEST_SKIP() << "pelvorin-monitor is not built";
    StartServer();
  }
  void StartServer() {
    ASSERT_TRUE(server.Start({"-debug"}));
    ASSERT_TRUE(server.WaitForOutput("POSSIBILE: 2 \n"));
  }
  // After a restart: the output holds the first run's lines too.
  void AwaitApi() {
    for (int i = 0; i < 50 && Monitor({"bans"}).status != 0; ++i) usleep(100000);
  }
  void StopServer() {
    server.Signal(SIGINT);
    EXPECT_EQ(server.WaitForExit(), 0);
  }
  ToolRun Monitor(Arguments arguments) {
    if (std::find(arguments.begin(), arguments.end(), "--server") == arguments.end()) {
      arguments.push_back("--server");
      arguments.push_back(server.ExecutablePath());
    }
    ToolProcess tool(PELVORIN_MONITOR_EXE);
    EXPECT_TRUE(tool.Start(arguments));
    int status = tool.WaitForExit(8000);
    return {status, tool.Output(), tool.Errors()};
  }
  // The tool's answer once `done` holds of it, asked again while the server's
  // passes go by (10 a second); the last answer when it does not within 3 s.
  ToolRun MonitorUntil(const Arguments& arguments, const std::function<bool(const ToolRun&)>& done) {
    ToolRun run = Monitor(arguments);
    for (int i = 0; i < 30 && !done(run); ++i) {
      usleep(100000);
      run = Monitor(arguments);
    }
    return run;
  }

  ServerProcess server{kServerCfg};
};

bool Contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

TEST_F(AdminTool, ListsKicksBansAndShowsTheEvents) {
  EXPECT_EQ(Monitor({"clients"}).output, "No clients connected.\n");
  std::vector<LoopbackClient> players(2);
  ASSERT_TRUE(players[0].Connect(kFirstClientPort));
  ASSERT_TRUE(players[1].Connect(kFirstClientPort + 1));
  for (LoopbackClient& player : players) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(player.Receive(3000).has_value()) << "RND, PLR, NUP";
  }
  ASSERT_TRUE(players[0].Send("VER110"));
  ASSERT_TRUE(players[0].Send("PNA bob"));
  LoopbackClient waiting;
  ASSERT_TRUE(waiting.Connect(kFirstClientPort + 2));

  ToolRun clients = MonitorUntil({"clients"}, [](const ToolRun& run) {
    return Contains(run.output, " bob ") && Contains(run.output, " lobby ");
  });
  ASSERT_EQ(clients.status, 0) << clients.errors;
  // ID, then SLOT: the two players were accepted in one pass, in slot order.
  EXPECT_TRUE(Contains(clients.output, "\n1       0     127.0.0.1        8001   playing  1        0       bob "))
      << clients.output;
  EXPECT_TRUE(Contains(clients.output, "\n3       2     127.0.0.1        8003   lobby    -        -       -   "))
      << clients.output;
  ToolRun json = Monitor({"clients", "--json"});
  EXPECT_EQ(nlohmann::json::parse(json.output)["clients"].size(), 3u) << json.output;

  ToolRun kickOther = Monitor({"kick", "2", "--address", "127.0.0.9"});
  EXPECT_NE(kickOther.status, 0);
  EXPECT_TRUE(Contains(kickOther.errors, "slot 2 is now held by 127.0.0.1, not 127.0.0.9: nobody was kicked"))
      << kickOther.errors;

  ToolRun kickLobby = Monitor({"kick", "2", "--address", "127.0.0.1", "--reason", "spam"});
  EXPECT_EQ(kickLobby.status, 0) << kickLobby.errors;
  EXPECT_EQ(kickLobby.output, "Kicked slot 2 (127.0.0.1, in the lobby).\n");
  EXPECT_TRUE(waiting.WaitForClose(3000));
  EXPECT_TRUE(server.WaitForOutput("Admin API: kicked the client on port 8003 (127.0.0.1, in the lobby): spam\n"));
  LoopbackClient next;
  ASSERT_TRUE(next.Connect(kFirstClientPort + 2));
  ToolRun nextAccepted = MonitorUntil({"clients"}, [](const ToolRun& run) { return Contains(run.output, "\n4 "); });
  ASSERT_TRUE(Contains(nextAccepted.output, "\n4 ")) << nextAccepted.output;
  ToolRun kickGone = Monitor({"kick", "--id", "3"});
  EXPECT_EQ(kickGone.status, 1);
  EXPECT_TRUE(Contains(kickGone.errors, "the server refused: client 3 has left: nobody was kicked")) << kickGone.errors;
  ToolRun kickNext = Monitor({"kick", "--id", "4"});
  EXPECT_EQ(kickNext.output, "Kicked slot 2 (127.0.0.1, in the lobby).\n") << kickNext.errors;
  EXPECT_TRUE(next.WaitForClose(3000));

  ToolRun kickPlayer = Monitor({"kick", "1"});
  EXPECT_EQ(kickPlayer.output, "Kicked slot 1 (127.0.0.1, player 1 of session 1).\n") << kickPlayer.errors;
  std::vector<std::string> told;
  for (int i = 0; i < 4 && told.size() < 2; ++i) {
    auto message = players[0].Receive(3000);
    if (message && message->rfind("TTG", 0) != 0) told.push_back(*message);
  }
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0], "KIL1");
  EXPECT_EQ(told[1].substr(0, 3), "RND");
  EXPECT_TRUE(players[0].WaitForClose(3000)) << "the session of two has ended";

  ToolRun ban = Monitor({"ban", "127.0.0.2", "--for", "2h", "--reason", "aimbot"});
  EXPECT_EQ(ban.status, 0) << ban.errors;
  EXPECT_TRUE(Contains(ban.output, "Banned 127.0.0.2 until ")) << ban.output;
  LoopbackClient banned;
  ASSERT_TRUE(banned.ConnectFrom("127.0.0.2", kFirstClientPort + 3));
  EXPECT_TRUE(banned.WaitForClose(3000));
  EXPECT_TRUE(server.WaitForOutput("Refused a client on port 8004: 127.0.0.2 is banned until "));
  EXPECT_TRUE(Contains(Monitor({"bans"}).output, "\n127.0.0.2           20")) << "ADDRESS, then UNTIL";

  ToolRun events = Monitor({"events"});
  EXPECT_EQ(events.status, 0) << events.errors;
  for (const char* type : {" session_formed ", " kick ", " player_removed ", " ban ", " client_refused "}) {
    EXPECT_TRUE(Contains(events.output, type)) << type << "\n" << events.output;
  }
  EXPECT_TRUE(Contains(events.output, " reason=\"banned\"")) << events.output;
  ToolRun moderation = Monitor({"events", "--moderation"});
  EXPECT_EQ(moderation.status, 0) << moderation.errors;
  for (const char* type : {" kick ", " ban ", " client_refused "}) {
    EXPECT_TRUE(Contains(moderation.output, type)) << type << "\n" << moderation.output;
  }
  EXPECT_FALSE(Contains(moderation.output, " session_formed ")) << moderation.output;

  // Bans outlive the server.
  StopServer();
  StartServer();
  AwaitApi();
  EXPECT_TRUE(Contains(Monitor({"bans"}).output, "aimbot"));
  ToolRun unban = Monitor({"unban", "127.0.0.2"});
  EXPECT_EQ(unban.output, "Lifted the ban of 127.0.0.2.\n") << unban.errors;
  EXPECT_EQ(Monitor({"bans"}).output, "No bans.\n");
  ToolRun again = Monitor({"unban", "127.0.0.2"});
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(Contains(again.errors, "the server refused: 127.0.0.2 is not banned")) << again.errors;
  StopServer();
}

TEST_F(AdminTool, SaysWhatIsMissingOrWrong) {
  ToolRun nothing = Monitor({"clients", "--server", "/nonexistent/pelvorin-server"});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_TRUE(Contains(nothing.errors, "cannot find the admin port")) << nothing.errors;
  EXPECT_TRUE(Contains(nothing.errors, "/nonexistent/server.cfg")) << nothing.errors;

  std::string wrong = server.Folder() + "/wrong-token";
  std::FILE* file = std::fopen(wrong.c_str(), "w");
  std::fputs("not-the-token-at-all\n", file);
  std::fclose(file);
  ToolRun refused = Monitor({"clients", "--token-file", wrong});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(Contains(refused.errors, "the server refused: the token is not the server's")) << refused.errors;

  ToolRun closed = Monitor({"bans", "--port", "8009"});
  EXPECT_EQ(closed.status, 1);
  EXPECT_TRUE(Contains(closed.errors, "Is the server running")) << closed.errors;
  StopServer();
}

TEST_F(AdminTool, ReloadsSaysWhatChangedAndDrainsUntilTheSessionEnds) {
  auto rewrite = [this](const char* text) {
    std::FILE* file = std::fopen((server.Folder() + "/server.cfg").c_str(), "w");
    std::fputs(text, file);
    std::fclose(file);
  };
  rewrite("NUM_OF_CLIENTS: 5\nCLIENTS_PER_GROUP: 2\nADMIN_PORT: 8010\nGATHER_TIME: 5000\nEND\n");
  ToolRun reload = Monitor({"reload"});
  EXPECT_EQ(reload.status, 0) << reload.errors;
  EXPECT_EQ(reload.output,
            "GATHER_TIME: 5000 (was 90000)\nNUM_OF_CLIENTS: 5 needs a restart; 4 stays in force until then\n");
  EXPECT_EQ(Monitor({"reload"}).output, "NUM_OF_CLIENTS: 5 needs a restart; 4 stays in force until then\n");
  rewrite("CLIENTS_PER_GROUP: 3\nADMIN_PORT: 8010\nPLAYERS: 3\nSLEEP_TIME: soon\nEND\n");
  ToolRun bad = Monitor({"reload"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(Contains(bad.errors, server.Folder() + "/server.cfg:3: unknown key \"PLAYERS:\"")) << bad.errors;
  EXPECT_TRUE(Contains(bad.errors, server.Folder() + "/server.cfg:4: SLEEP_TIME: needs a whole number")) << bad.errors;
  // A file the tool reads, and the server does not: it refuses and changes nothing.
  rewrite("NUM_OF_CLIENTS: 4\nCLIENTS_PER_GROUP: 2\nADMIN_PORT: 8010\nEND\n");
  std::FILE* bans = std::fopen((server.Folder() + "/bans.txt").c_str(), "w");
  std::fputs("203.0.113.0/24 someday\n", bans);
  std::fclose(bans);
  ToolRun refused = Monitor({"reload"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(Contains(refused.errors, "the server refused: The ban file cannot be read: " + server.Folder() + "/bans.txt:1:"))
      << refused.errors;
  std::remove((server.Folder() + "/bans.txt").c_str());

  std::vector<LoopbackClient> players(2);
  ASSERT_TRUE(players[0].Connect(kFirstClientPort));
  ASSERT_TRUE(players[1].Connect(kFirstClientPort + 1));
  for (LoopbackClient& player : players) ASSERT_EQ(player.ReceiveAll(300).size(), 3u) << "a session of two, as before";
  ToolRun drain = Monitor({"drain", "--grace", "60"});
  EXPECT_EQ(drain.status, 0) << drain.errors;
  EXPECT_EQ(drain.output, "Draining: 1 sessions play on for up to 60 s, then the server stops.\n");
  players[0].Close();
  EXPECT_TRUE(players[1].WaitForClose(3000));
  EXPECT_EQ(server.WaitForExit(), 0);
  EXPECT_TRUE(Contains(server.Output(), "Drained: every session has ended; the server stops.\n"));
}

// A chat copy can look like a status line on the monitor port; the watch
// shows the API's counters, which a player cannot write.
TEST_F(AdminTool, TheWatchTakesItsCountersFromTheApi) {
  ToolProcess watch(PELVORIN_MONITOR_EXE);
  ASSERT_TRUE(watch.Start({"--server", server.ExecutablePath()}));
  ASSERT_TRUE(watch.WaitForOutput("CLIENTS: 0   SESSIONS: 0   GATHERED: 0\n")) << watch.Errors();
  std::vector<LoopbackClient> players(2);
  ASSERT_TRUE(players[0].Connect(kFirstClientPort));
  ASSERT_TRUE(players[1].Connect(kFirstClientPort + 1));
  for (LoopbackClient& player : players) ASSERT_TRUE(player.Receive(3000).has_value());
  ASSERT_TRUE(players[0].Send("PNA CLIENTS"));
  ASSERT_TRUE(players[0].Send("CHA 999   SESSIONS: 0   GATHERED: 0"));
  EXPECT_TRUE(watch.WaitForOutput("CLIENTS: 2   SESSIONS: 1   GATHERED: 0\n")) << watch.Output();
  // Copied after the fake line: once the watch shows it, it has had the fake too.
  ASSERT_TRUE(players[0].Send("CHA done"));
  EXPECT_TRUE(watch.WaitForOutput("CLIENTS: done\n")) << watch.Output();
  watch.Signal(SIGINT);
  EXPECT_EQ(watch.WaitForExit(), 0);
  EXPECT_FALSE(Contains(watch.Output(), "CLIENTS: 999")) << watch.Output();
  StopServer();
}

TEST_F(AdminTool, EventsFollowUntilCtrlC) {
  ToolProcess follow(PELVORIN_MONITOR_EXE);
  ASSERT_TRUE(follow.Start({"events", "--follow", "--json", "--server", server.ExecutablePath()}));
  // The first event may come before the tool's first look; the second comes
  // once it has printed the first, so only a tool that follows can show it.
  for (int slot = 0; slot < 2; ++slot) {
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(kFirstClientPort + slot));
    client.Close();
    EXPECT_TRUE(follow.WaitForOutput("\"port\":" + std::to_string(kFirstClientPort + slot)))
        << follow.Output() << follow.Errors();
  }
  EXPECT_TRUE(Contains(follow.Output(), "\"type\":\"lobby_client_dropped\"")) << follow.Output();
  follow.Signal(SIGINT);
  EXPECT_EQ(follow.WaitForExit(), 0);
  StopServer();
}

}  // namespace
