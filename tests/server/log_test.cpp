#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "server/Log.h"
#include "support/TestNames.h"
#include "support/TestServer.h"

namespace {

using server::FormatLogRecord;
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
    {"plain words stay bare", NoticeLevel::Info, "Started.", {{"port", 8001}, {"event", "start"}},
     "time=2030-01-31T18:00:00.125Z level=info msg=Started. port=8001 event=start"},
    {"blanks and equal signs are quoted", NoticeLevel::Warning, "a b", {{"reason", "x=y"}, {"empty", ""}},
     R"(time=2030-01-31T18:00:00.125Z level=warn msg="a b" reason="x=y" empty="")"},
    {"quotes and backslashes are escaped", NoticeLevel::Error, R"(say "hi" \o/)", {},
     R"(time=2030-01-31T18:00:00.125Z level=error msg="say \"hi\" \\o/")"},
    // A player's bytes can never end the line or start a record of their own.
    {"control bytes and bytes above 0x7e", NoticeLevel::Info, std::string("x\nlevel=error \x01\x7f\xe9", 17), {},
     R"(time=2030-01-31T18:00:00.125Z level=info msg="x\nlevel=error \u0001\u007f\u00e9")"},
};

class LogRecord : public testing::TestWithParam<RecordCase> {};

TEST_P(LogRecord, IsOneLogfmtLineAndTheSameAsJson) {
  const RecordCase& c = GetParam();
  std::string line = FormatLogRecord(LogFormat::Logfmt, kWhen, c.level, c.message, c.fields);
  EXPECT_EQ(line, c.logfmt);
  EXPECT_EQ(line.find('\n'), std::string::npos);

  // The JSON line carries the same values: texts as Latin-1 characters, numbers as numbers.
  nlohmann::json json = nlohmann::json::parse(FormatLogRecord(LogFormat::Json, kWhen, c.level, c.message, c.fields));
  EXPECT_EQ(json["time"], "2030-01-31T18:00:00.125Z");
  std::string latin1;
  for (unsigned char byte : c.message) {
    if (byte < 0x80) {
      latin1 += static_cast<char>(byte);
    } else {
      latin1 += static_cast<char>(0xC0 | byte >> 6);
      latin1 += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  EXPECT_EQ(json["msg"], latin1);
  for (const LogField& field : c.fields) {
    if (field.isNumber) {
      EXPECT_EQ(json[field.key], std::stoll(field.text));
    } else {
      EXPECT_EQ(json[field.key], field.text);
    }
  }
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
