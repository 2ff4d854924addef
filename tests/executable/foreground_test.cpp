#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/LogRecords.h"
#include "support/LoopbackClient.h"
#include "support/ServerProcess.h"
#include "support/TestNames.h"

namespace {

using testing_support::ConnectWhileStarting;
using testing_support::LoopbackClient;
using testing_support::ServerProcess;

constexpr int kFirstClientPort = 8001;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void Rewrite(const ServerProcess& server, const char* serverCfg) {
  std::FILE* file = std::fopen((server.Folder() + "/server.cfg").c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs(serverCfg, file);
  std::fclose(file);
}

TEST(ForegroundRun, SaysItsStartReloadsOnSighupAndSaysItsStopOnSigterm) {
  ServerProcess server("NUM_OF_CLIENTS: 3\nEND\n");
  ASSERT_TRUE(server.Start({"-foreground"}));
  ASSERT_TRUE(server.WaitForOutput("event=start"));
  ASSERT_TRUE(server.WaitForOutput("\n"));
  std::string start = Lines(server.Output()).at(0);
  for (std::string field : {" level=info msg=\"Pelvorin Service " PELVORIN_VERSION " started.\"",
                            " version=" PELVORIN_VERSION, " slots=3 slot_ports=8001-8003 listen_address=*",
                            " monitor_port=7999 reset_port=8000 admin_port=0 bans=0",
                            " drain_seconds=0"}) {
    EXPECT_NE(start.find(field), std::string::npos) << field << " in " << start;
  }
  EXPECT_NE(start.find(" settings=" + server.Folder() + "/server.cfg "), std::string::npos) << start;

  Rewrite(server, "NUM_OF_CLIENTS: 4\nGATHER_TIME: 5000\nEND\n");
  server.Signal(SIGHUP);
  ASSERT_TRUE(server.WaitForOutput("event=reload "));
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitForExit(), 0);

  std::vector<std::string> lines = Lines(server.Output());
  ASSERT_EQ(lines.size(), 4u) << server.Output();
  EXPECT_NE(lines[1].find("level=warn msg=\"SIGHUP: NUM_OF_CLIENTS: 4 in server.cfg needs a restart; 3 stays in force "
                          "until then.\""),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find(" changed=GATHER_TIME needs_restart=NUM_OF_CLIENTS "), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find(" event=stop reason=SIGTERM sessions_ended=0 players_disconnected=0"), std::string::npos)
      << lines[3];
  for (const std::string& line : lines) EXPECT_EQ(line.rfind("time=", 0), 0u) << line;
}

TEST(ForegroundRun, WritesJsonLinesWithItsOptionAndStopsAtOnceOnCtrlC) {
  ServerProcess server("NUM_OF_CLIENTS: 2\nCLIENTS_PER_GROUP: 50\nDRAIN_SECONDS: 60\nEND\n");
  ASSERT_TRUE(server.Start({"-foreground", "--json"}));
  ASSERT_TRUE(server.WaitForOutput("\"event\":\"start\""));
  server.Signal(SIGINT);
  EXPECT_EQ(server.WaitForExit(), 0);
  std::vector<std::string> lines = Lines(server.Output());
  ASSERT_EQ(lines.size(), 3u) << server.Output();
  std::vector<nlohmann::json> records;
  for (const std::string& line : lines) records.push_back(nlohmann::json::parse(line, nullptr, false));
  EXPECT_EQ(records[0]["level"], "warn");  // the settings' warning, with the file's line
  EXPECT_NE(records[0]["msg"].get<std::string>().find("/server.cfg:2: CLIENTS_PER_GROUP: 50 is above 12"),
            std::string::npos);
  EXPECT_EQ(records[1]["slots"], 2);
  EXPECT_EQ(records[2]["event"], "stop");
  EXPECT_EQ(records[2]["reason"], "Ctrl+C");
}

TEST(ForegroundRun, AStartThatFailsIsARecordWithThePathAndLineAndExitsOne) {
  ServerProcess server("NUM_OF_CLIENTS: 2\nGATHER: 5\nEND\n");
  ASSERT_TRUE(server.Start({"-foreground"}));
  EXPECT_EQ(server.WaitForExit(), 1);
  EXPECT_NE(server.Output().find("level=error msg=\"" + server.Folder() + "/server.cfg:2: unknown key \\\"GATHER:\\\""),
            std::string::npos)
      << server.Output();
  EXPECT_EQ(server.Output().find("Invalid field"), std::string::npos);
}

// The records only a whole process writes (its start and stop, the settings'
// warnings, a start that fails), in each form as a collector reads it.
struct FormCase {
  const char* name;
  std::vector<std::string> options;
  const char* serverCfg;
  std::vector<const char*> events;  // in order
};
PRINT_CASE_BY_NAME(FormCase)

const FormCase kForms[] = {
    {"logfmt", {"-foreground"}, "NUM_OF_CLIENTS: 2\nCLIENTS_PER_GROUP: 50\nEND\n", {"settings", "start", "stop"}},
    {"json", {"-foreground", "--json"}, "NUM_OF_CLIENTS: 2\nCLIENTS_PER_GROUP: 50\nEND\n", {"settings", "start", "stop"}},
    {"logfmt of a failed start", {"-foreground"}, "NUM_OF_CLIENTS: 2\nGATHER: 5\nEND\n", {"start_failed"}},
    {"json of a failed start", {"-foreground", "--json"}, "NUM_OF_CLIENTS: 2\nGATHER: 5\nEND\n", {"start_failed"}},
};

class ForegroundRecords : public testing::TestWithParam<FormCase> {};

TEST_P(ForegroundRecords, EachLineIsOneGoodRecordWithItsEvent) {
  const FormCase& c = GetParam();
  const bool json = c.options.size() > 1;
  ServerProcess server(c.serverCfg);
  ASSERT_TRUE(server.Start(c.options));
  if (c.events.back() == std::string("stop")) {
    ASSERT_TRUE(server.WaitForOutput(json ? "\"event\":\"start\"" : " event=start "));
    server.Signal(SIGTERM);
  }
  server.WaitForExit();
  std::vector<std::string> events;
  for (const std::string& line : Lines(server.Output())) {
    EXPECT_EQ(testing_support::CheckRecord(line, json), "") << line;
    std::string key = json ? "\"event\":\"" : " event=";
    std::size_t at = line.find(key);
    if (at != std::string::npos) {
      at += key.size();
      events.push_back(line.substr(at, line.find_first_of(json ? "\"" : " ", at) - at));
    }
  }
  EXPECT_EQ(events, std::vector<std::string>(c.events.begin(), c.events.end())) << server.Output();
}

INSTANTIATE_TEST_SUITE_P(Forms, ForegroundRecords, testing::ValuesIn(kForms), testing_support::CaseName());

TEST(ForegroundRun, AnUnknownOptionIsRefused) {
  ServerProcess server("END\n");
  ASSERT_TRUE(server.Start({"-foreground", "--yaml"}));
  EXPECT_EQ(server.WaitForExit(), 2);
  EXPECT_EQ(server.Errors(),
            "pelvorin-server -foreground takes one option, --json (a JSON object a line), not \"--yaml\".\n");
}

// What an orchestrator's stop does with DRAIN_SECONDS: the game plays on,
// nobody new gets in, and the server ends by itself with status 0.
TEST(ForegroundRun, SigtermWithDrainSecondsLetsTheRunningSessionFinish) {
  ServerProcess server("NUM_OF_CLIENTS: 3\nCLIENTS_PER_GROUP: 2\nDRAIN_SECONDS: 60\nEND\n");
  ASSERT_TRUE(server.Start({"-foreground"}));
  LoopbackClient first;
  LoopbackClient second;
  ASSERT_TRUE(ConnectWhileStarting(first, kFirstClientPort));
  ASSERT_TRUE(second.Connect(kFirstClientPort + 1));
  ASSERT_EQ(first.ReceiveAll(300).size(), 3u);
  ASSERT_EQ(second.ReceiveAll(300).size(), 3u);

  server.Signal(SIGTERM);
  ASSERT_TRUE(server.WaitForOutput("event=drain "));
  LoopbackClient late;
  EXPECT_FALSE(late.Connect(kFirstClientPort + 2));
  ASSERT_TRUE(first.Send("FIR 3"));
  EXPECT_EQ(second.Receive(), "FIR 3");
  EXPECT_EQ(server.WaitForExit(300), -1) << "it stopped with the session still running";

  first.Close();
  EXPECT_TRUE(second.WaitForClose());
  EXPECT_EQ(server.WaitForExit(), 0);
  EXPECT_NE(server.Output().find(" event=stop reason=drained sessions_ended=0 players_disconnected=0"),
            std::string::npos)
      << server.Output();
}

}  // namespace
