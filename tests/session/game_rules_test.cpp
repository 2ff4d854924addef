#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "session/GameRules.h"
#include "support/TestNames.h"
#include "support/TestServer.h"

namespace {

using testing_support::LoopbackClient;
using testing_support::TestServer;
using Messages = std::vector<std::string>;

struct Step {
  int player;
  const char* message;
};

struct RulesCase {
  const char* name;
  std::vector<Step> steps;  // one pass each
  Messages heard[3];        // what players 0, 1 and 2 receive, in order
  std::string console;      // printed lines, the statistics left out
  int outputMessages = 1;
};
PRINT_CASE_BY_NAME(RulesCase)


const std::string kSiteA = session::downloadSiteA;
const std::string kSiteB = session::downloadSiteB;

// Formed at TestServer::kStartTick, so a drop of player p announces RND1000000 + p.
const RulesCase kCases[] = {
    {"a repeated turn claim is swallowed",
     {{1, "FIRa"}, {1, "FIRb"}, {1, "SKIc"}, {2, "BLAd"}},
     {{"FIRa", "BLAd"}, {"BLAd"}, {"FIRa"}},
     ""},
    {"DEF frees the turn",
     {{1, "FIRa"}, {0, "DEF"}, {1, "FIRb"}},
     {{"FIRa", "FIRb"}, {"DEF"}, {"FIRa", "DEF", "FIRb"}},
     ""},
    {"VER is never relayed and a current client gets no notice",
     {{0, "VER102"}, {0, "PNA Ace"}},
     {{}, {"PNA Ace"}, {"PNA Ace"}},
     ""},
    {"a name before any VER brings the notices",
     {{2, "PNA Gunner"}},
     {{"CHA0Gunner DOES NOT HAVE THE LATEST VERSION", "CHA0THEY WILL BE DISCONNECTED....", "PNA Gunner"},
      {"CHA1Gunner DOES NOT HAVE THE LATEST VERSION", "CHA1THEY WILL BE DISCONNECTED....", "PNA Gunner"},
      {"CHA2YOU NEED THE LATEST PELVORIN!  " + kSiteB, "CHA2YOU WILL NOW BE DISCONNECTED!"}},
     ""},
    {"VER 101 is outdated and the download address alternates",
     {{0, "VER 101"}, {0, "PNA Old"}},
     {{"CHA0YOU NEED THE LATEST PELVORIN!  " + kSiteA, "CHA0YOU WILL NOW BE DISCONNECTED!"},
      {"CHA1Old DOES NOT HAVE THE LATEST VERSION", "CHA1THEY WILL BE DISCONNECTED....", "PNA Old"},
      {"CHA2Old DOES NOT HAVE THE LATEST VERSION", "CHA2THEY WILL BE DISCONNECTED....", "PNA Old"}},
     ""},
    {"a flagged player's DEF drops it and is still relayed",
     {{2, "PNA"}, {2, "DEF"}},
     {{"CHA0 DOES NOT HAVE THE LATEST VERSION", "CHA0THEY WILL BE DISCONNECTED....", "PNA", "KIL2", "RND1000002",
       "DEF"},
      {"CHA1 DOES NOT HAVE THE LATEST VERSION", "CHA1THEY WILL BE DISCONNECTED....", "PNA", "KIL2", "RND1000002",
       "DEF"},
      {"CHA2YOU NEED THE LATEST PELVORIN!  " + kSiteB, "CHA2YOU WILL NOW BE DISCONNECTED!"}},
     ""},
    {"chat is copied to the console with the sender's name",
     {{1, "VER200"}, {1, "PNA Bob"}, {1, "CHA Hello there"}, {1, "CHA"}, {0, "cha not a chat"}},
     {{"PNA Bob", "CHA Hello there", "CHA"}, {"cha not a chat"}, {"PNA Bob", "CHA Hello there", "CHA", "cha not a chat"}},
     "Bob: Hello there\nBob: \n", 1},
    {"no chat copy with OUTPUT_MESSAGES 0",
     {{1, "CHA quiet"}},
     {{"CHA quiet"}, {}, {"CHA quiet"}},
     "",
     0},
    {"a weapon declaration is priced and relayed",
     {{0, "WPD P 1 W 2 15 W 19 0 T"}},
     {{}, {"WPD P 1 W 2 15 W 19 0 T"}, {"WPD P 1 W 2 15 W 19 0 T"}},
     "COST: 80 \n", 1},
    {"a price beyond 32 bits is printed exactly",
     {{0, "WPD W 20 20 20 20 20 20 20 20 W 20 20 20 20 20 20 20 20 W 20 20 20 20 20 20 20 20 T"}},
     {{},
      {"WPD W 20 20 20 20 20 20 20 20 W 20 20 20 20 20 20 20 20 W 20 20 20 20 20 20 20 20 T"},
      {"WPD W 20 20 20 20 20 20 20 20 W 20 20 20 20 20 20 20 20 W 20 20 20 20 20 20 20 20 T"}},
     "COST: 3000000000 \n", 1},
};

std::string WithoutStatistics(const std::string& console) {
  std::istringstream lines(console);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.rfind("TOTAL CLIENTS:", 0) == 0 || line.rfind("NUM OF SESSIONS:", 0) == 0 ||
        line.rfind("NUM GATHERING:", 0) == 0 || line.rfind("POSSIBILE:", 0) == 0) {
      continue;
    }
    kept += line + "\n";
  }
  return kept;
}

class GameRules : public ::testing::TestWithParam<RulesCase> {};

TEST_P(GameRules, WhatEachPlayerHears) {
  const RulesCase& c = GetParam();
  settings::ServerSettings settings;
  settings.NUM_OF_CLIENTS = 3;
  settings.CLIENTS_PER_GROUP = 3;
  settings.OUTPUT_MESSAGES = c.outputMessages;
  TestServer server(settings);
  std::vector<LoopbackClient> players(3);
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(players[k].Connect(server.SlotPort(k)));
  server.Pass();
  for (LoopbackClient& player : players) ASSERT_EQ(player.ReceiveAll(50).size(), 3u);
  server.TakeConsole();

  for (const Step& step : c.steps) {
    ASSERT_TRUE(players[step.player].Send(step.message));
    server.Pass();
  }
  for (int k = 0; k < 3; ++k) EXPECT_EQ(players[k].ReceiveAll(50), c.heard[k]) << "player " << k;
  EXPECT_EQ(WithoutStatistics(server.TakeConsole()), c.console);
}

INSTANTIATE_TEST_SUITE_P(Cases, GameRules, ::testing::ValuesIn(kCases), testing_support::CaseName());

TEST(GameRulesLimits, ALongNameAndALongChatLineAreCutToTheirFields) {
  settings::ServerSettings settings;
  settings.NUM_OF_CLIENTS = 2;
  settings.CLIENTS_PER_GROUP = 2;
  TestServer server(settings);
  LoopbackClient first = server.Join(0);
  LoopbackClient second = server.Join(1);
  first.ReceiveAll(20);
  second.ReceiveAll(20);
  server.TakeConsole();
  first.Send("VER300");
  first.Send("PNA " + std::string(300, 'n'));
  first.Send("CHA " + std::string(400, 'c'));
  server.Pass();
  const session::GameSession& game = *server.state.sessionList.Current();
  EXPECT_EQ(std::string(game.slots[0].name), std::string(127, 'n'));
  std::string line = std::string(127, 'n') + ": " + std::string(255 - 129, 'c') + "\n";
  EXPECT_EQ(WithoutStatistics(server.TakeConsole()), line);
  // The messages themselves are relayed whole.
  Messages heard = second.ReceiveAll(50);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1].size(), 404u);
}

TEST(GameRulesConsole, ControlBytesOfNameAndChatAreEscapedOnTheConsoleButNotForTheMonitor) {
  settings::ServerSettings settings;
  settings.NUM_OF_CLIENTS = 2;
  settings.CLIENTS_PER_GROUP = 2;
  TestServer server(settings);
  LoopbackClient monitor;
  ASSERT_TRUE(monitor.Connect(server.MonitorPort()));
  LoopbackClient first = server.Join(0);
  LoopbackClient second = server.Join(1);
  first.ReceiveAll(20);
  second.ReceiveAll(20);
  monitor.ReceiveAll(20);
  server.TakeConsole();

  const std::string name = "Eve\x1b]0;owned\x07";
  const std::string chat = "hi\nTOTAL CLIENTS: 99 \n\x1b[2J\x7f caf\xe9";
  first.Send("VER300");
  first.Send("PNA " + name);
  first.Send("CHA " + chat);
  server.Pass();

  EXPECT_EQ(WithoutStatistics(server.TakeConsole()),
            "Eve\\x1b]0;owned\\x07: hi\\x0aTOTAL CLIENTS: 99 \\x0a\\x1b[2J\\x7f caf\xe9\n");
  Messages copies;
  for (const std::string& text : monitor.ReceiveAll(50)) {
    if (text.rfind("CLIENTS:", 0) != 0) copies.push_back(text);
  }
  EXPECT_EQ(copies, Messages{name + ": " + chat});
}

}  // namespace
