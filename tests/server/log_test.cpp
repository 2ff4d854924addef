#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "server/Log.h"
#include "support/LogRecords.h"
#include "support/TestNames.h"
#include "support/TestServer.h"

namespace {

using server::FormatLogRecord;
using server::LogEvent;
using server::LogField;
using server::LogFormat;
using server::NoticeLevel;
using testing_support::LoopbackClient;
using testing_support::TestServer;

// 2030-01-31T18:00:00.125Z
constexpr double kWhen = 1896112800.125;

struct RecordCase {
  const char* name;
  NoticeLevel level;
  std::string message;
  std::vector<LogField> fields;
  const char* logfmt;
};
PRINT_CASE_BY_NAME(RecordCase)

const RecordCase kRecords[] = {
    {"plain words stay bare", NoticeLevel::Info, "Started.", {{"port", 8001}},
     "time=2030-01-31T18:00:00.125Z level=info msg=Started. event=reload port=8001"},
    {"blanks and equal signs are quoted", NoticeLevel::Warning, "a b", {{"reason", "x=y"}, {"empty", ""}},
     R"(time=2030-01-31T18:00:00.125Z level=warn msg="a b" event=reload reason="x=y" empty="")"},
    {"quotes and backslashes are escaped", NoticeLevel::Error, R"(say "hi" \o/)", {},
     R"(time=2030-01-31T18:00:00.125Z level=error msg="say \"hi\" \\o/" event=reload)"},
    // A player's bytes can never end the line or start a record of their own.
    {"control bytes and bytes above 0x7e", NoticeLevel::Info, std::string("x\nlevel=error \x01\x7f\xe9", 17), {},
     R"(time=2030-01-31T18:00:00.125Z level=info msg="x\nlevel=error \u0001\u007f\u00e9" event=reload)"},
    {"lists are joined by commas, an empty one quoted", NoticeLevel::Info, "Reloaded.",
     {{"changed", std::vector<std::string>{"GATHER_TIME", "SLEEP_TIME"}}, {"needs_restart", std::vector<std::string>{}},
      {"one", std::vector<std::string>{"NUM_OF_CLIENTS"}}},
     "time=2030-01-31T18:00:00.125Z level=info msg=Reloaded. event=reload changed=GATHER_TIME,SLEEP_TIME "
     "needs_restart=\"\" one=NUM_OF_CLIENTS"},
};

class LogRecord : public testing::TestWithParam<RecordCase> {};

TEST_P(LogRecord, IsOneLogfmtLineAndTheSameAsJson) {
  const RecordCase& c = GetParam();
  std::string line = FormatLogRecord(LogFormat::Logfmt, kWhen, c.level, LogEvent::Reload, c.message, c.fields);
  EXPECT_EQ(line, c.logfmt);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  std::string json = FormatLogRecord(LogFormat::Json, kWhen, c.level, LogEvent::Reload, c.message, c.fields);
  EXPECT_EQ(testing_support::CompareForms(line, json), "") << line << "\n" << json;
}

INSTANTIATE_TEST_SUITE_P(Cases, LogRecord, testing::ValuesIn(kRecords), testing_support::CaseName());

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The foreground mode's log in a whole server: notices, chat and prices as
// records of their own, and no statistics.
TestServer ForegroundServer(int outputMessages) {
  settings::ServerSettings settings;
  settings.NUM_OF_CLIENTS = 3;
  settings.CLIENTS_PER_GROUP = 2;
  settings.MAX_CLIENTS_PER_ADDRESS = 2;
  settings.OUTPUT_MESSAGES = outputMessages;
  return TestServer(settings, TestServer::kStartTick, [](server::ServerState& state) {
    state.consoleOutput = false;
    state.log.TurnOn(LogFormat::Logfmt);
    state.notices.log = &state.log;
  });
}

TEST(ForegroundLog, NoticesChatAndPricesAreRecordsAndNoStatisticsArePrinted) {
  TestServer server = ForegroundServer(1);
  LoopbackClient first = server.Join(0);
  LoopbackClient second = server.Join(1);
  first.ReceiveAll(50);
  second.ReceiveAll(50);
  ASSERT_TRUE(first.Send("PNA Ann"));
  ASSERT_TRUE(first.Send("CHA good luck"));
  ASSERT_TRUE(first.Send("WPD 1 2 3"));
  server.Pass();
  LoopbackClient third;
  ASSERT_TRUE(third.Connect(server.SlotPort(2)));  // a third from 127.0.0.1: refused
  server.Pass(2);

  std::vector<std::string> lines = Lines(server.TakeConsole());
  ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
  EXPECT_NE(lines[0].find(" level=info msg=\"Ann: good luck\" event=chat session=1 player=0 name=Ann "
                          "text=\"good luck\""),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find(" level=info msg=\"COST: "), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(" event=price session=1 player=0 name=Ann cost="), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(" level=warn msg=\"Refused a client on port "), std::string::npos) << lines[2];
  for (const std::string& line : lines) EXPECT_EQ(line.rfind("time=", 0), 0u) << line;
}

TEST(ForegroundLog, WithoutOutputMessagesNeitherChatNorPricesAreLogged) {
  TestServer server = ForegroundServer(0);
  LoopbackClient first = server.Join(0);
  LoopbackClient second = server.Join(1);
  ASSERT_TRUE(first.Send("CHA good luck"));
  ASSERT_TRUE(first.Send("WPD 1 2 3"));
  server.Pass(2);
  EXPECT_EQ(server.TakeConsole(), "");
}

}  // namespace
