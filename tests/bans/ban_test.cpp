#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Clock.h"
#include "admin/Token.h"
#include "bans/BanFile.h"
#include "server/BansInForce.h"
#include "support/AdminClient.h"
#include "support/TestNames.h"
#include "support/TestServer.h"

namespace {

using testing_support::AdminReply;
using testing_support::CallApi;
using testing_support::LoopbackClient;
using testing_support::TestServer;

struct RangeCase {
  const char* name;
  const char* text;
  bool valid;
  const char* shown;  // as FormatRange writes it back, or a piece of the error
};
PRINT_CASE_BY_NAME(RangeCase)

const RangeCase kRanges[] = {
    {"an address", "203.0.113.7", true, "203.0.113.7"},
    {"a /24", "198.51.100.0/24", true, "198.51.100.0/24"},
    {"a /32 is the address", "203.0.113.7/32", true, "203.0.113.7"},
    {"everything", "0.0.0.0/0", true, "0.0.0.0/0"},
    {"bits below the prefix", "198.51.100.1/24", false, "did you mean 198.51.100.0/24?"},
    {"a prefix above 32", "198.51.100.0/33", false, "from 0 to 32"},
    {"a prefix with a leading zero", "198.51.100.0/024", false, "from 0 to 32"},
    {"an empty prefix", "198.51.100.0/", false, "from 0 to 32"},
    {"three parts", "198.51.100", false, "not an IPv4 address"},
    {"five parts", "1.2.3.4.5", false, "not an IPv4 address"},
    {"a part above 255", "1.2.3.256", false, "not an IPv4 address"},
    {"a leading zero", "1.2.3.04", false, "not an IPv4 address"},
    {"a sign", "1.2.3.+4", false, "not an IPv4 address"},
    {"blanks", " 1.2.3.4", false, "not an IPv4 address"},
    {"empty", "", false, "not an IPv4 address"},
};

class BanRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(BanRange, IsReadStrictly) {
  const RangeCase& c = GetParam();
  net::AddressRange range;
  std::string error;
  ASSERT_EQ(net::ParseAddressRange(c.text, range, error), c.valid) << error;
  if (c.valid) {
    EXPECT_EQ(net::FormatRange(range), c.shown);
  } else {
    EXPECT_NE(error.find(c.shown), std::string::npos) << error;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BanRange, ::testing::ValuesIn(kRanges), testing_support::CaseName());

TEST(BanList, ARangeHoldsItsAddressesUntilItsEnd) {
  bans::BanList bans;
  net::AddressRange range;
  std::string error;
  ASSERT_TRUE(net::ParseAddressRange("10.1.2.0/23", range, error));
  bans.Put({range, 1000, "x"});
  EXPECT_NE(bans.IsBanned(0x0A010300, 999), nullptr);   // 10.1.3.0
  EXPECT_EQ(bans.IsBanned(0x0A010400, 999), nullptr);   // 10.1.4.0
  EXPECT_EQ(bans.IsBanned(0x0A010300, 1000), nullptr);  // ended
  // 1970-01-01T00:00:00Z is a time like any other, not "for good".
  bans.Put({{0x0A020000, 16}, 0, "y"});
  EXPECT_EQ(bans.IsBanned(0x0A020001, 999), nullptr);
}

const std::int64_t kNow = 1900000000;  // 2030-03-17T17:46:40Z

using namespace std::literals;

struct FileCase {
  const char* name;
  std::string_view text;
  int badLine;          // 0: the text loads
  const char* expected;  // the file as the server writes it back, or a piece of the error
};
PRINT_CASE_BY_NAME(FileCase)

const char* const kHeader =
    "# Bans of Pelvorin Server, one a line: ADDRESS[/PREFIX] UNTIL [REASON]\n"
    "# UNTIL is \"never\" or a UTC time such as 2030-01-31T18:00:00Z. The server\n"
    "# rewrites this file on every change: edit it only while the server is stopped.\n";

const FileCase kFiles[] = {
    {"comments, blanks and CR LF", "# mine\n\n  \r\n203.0.113.7 never cheating\r\n", 0,
     "203.0.113.7 never cheating\n"},
    {"reasons keep their bytes", "1.2.3.0/24 2031-01-01T00:00:00Z a \\\\ b \\x09 \xe9\n", 0,
     "1.2.3.0/24 2031-01-01T00:00:00Z a \\\\ b \\x09 \xe9\n"},
    {"a lone backslash stays", "1.2.3.4 never C:\\games\n", 0, "1.2.3.4 never C:\\\\games\n"},
    {"the last line without its end", "1.2.3.4 never", 0, "1.2.3.4 never\n"},
    {"an ended ban is dropped", "1.2.3.4 2020-01-01T00:00:00Z old\n5.6.7.8 never\n", 0, "5.6.7.8 never\n"},
    {"a ban that ended at the first second of 1970", "1.2.3.4 1970-01-01T00:00:00Z old\n5.6.7.8 never\n", 0,
     "5.6.7.8 never\n"},
    {"a date before 1970", "1.2.3.4 1969-12-31T23:59:59Z\n", 1, "is neither"},
    {"a date after 9999", "1.2.3.4 10000-01-01T00:00:00Z\n", 1, "is neither"},
    {"a range given twice: the later one", "1.2.3.4 never a\n1.2.3.4 never b\n", 0, "1.2.3.4 never b\n"},
    {"a bad address", "1.2.3.4 never\n1.2.3 never\n", 2, "not an IPv4 address"},
    {"a prefix not aligned", "\n\n1.2.3.4/24 never\n", 3, "did you mean 1.2.3.0/24?"},
    {"no end", "1.2.3.4\n", 1, "the end of the ban is missing"},
    {"a bad end", "1.2.3.4 tomorrow\n", 1, "\"tomorrow\" is neither"},
    {"an impossible date", "1.2.3.4 2031-02-30T00:00:00Z\n", 1, "is neither"},
    {"a local time", "1.2.3.4 2031-01-01T00:00:00+01:00\n", 1, "is neither"},
    {"a NUL byte", "1.2.3.4 never\n\0\n"sv, 2, "NUL"},
};

class BanFileText : public ::testing::TestWithParam<FileCase> {};

TEST_P(BanFileText, LoadsWholeOrNamesTheBadLine) {
  const FileCase& c = GetParam();
  bans::BanList bans;
  net::AddressRange kept{0x01010101, 32};
  bans.Put({kept, std::nullopt, "before"});
  int line = 0;
  std::string error;
  bool loaded = bans::ParseBanFileText(c.text, kNow, bans, line, error);
  if (c.badLine == 0) {
    ASSERT_TRUE(loaded) << line << ": " << error;
    EXPECT_EQ(bans::BanFileText(bans, kNow), std::string(kHeader) + c.expected);
  } else {
    ASSERT_FALSE(loaded);
    EXPECT_EQ(line, c.badLine);
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    ASSERT_EQ(bans.Bans().size(), 1u) << "never half a list";
    EXPECT_EQ(bans.Bans()[0].reason, "before");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BanFileText, ::testing::ValuesIn(kFiles), testing_support::CaseName());

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
}

settings::ServerSettings WithApi(const std::string& banFile = "") {
  settings::ServerSettings settings = testing_support::WithAdminApi(4, 4);
  settings.BAN_FILE = banFile;
  return settings;
}

// A lobby client from a loopback address of its own, accepted by a pass.
LoopbackClient JoinFrom(TestServer& server, const char* address, int slot) {
  LoopbackClient client;
  EXPECT_TRUE(client.ConnectFrom(address, server.SlotPort(slot)));
  server.Pass();
  return client;
}

class Bans : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetManualWallClock(static_cast<double>(kNow)); }
  void TearDown() override { platform::UseSystemWallClock(); }
};

TEST_F(Bans, ABanDisconnectsTheRangeAtOnceAndThenRefusesIt) {
  TestServer server(WithApi());
  LoopbackClient banned = JoinFrom(server, "127.0.0.2", 0);
  LoopbackClient other = JoinFrom(server, "127.0.0.3", 1);
  server.TakeConsole();
  AdminReply reply =
      CallApi(server, "POST", "/api/v1/bans", R"({"address": "127.0.0.2", "minutes": 30, "reason": "aimbot"})");
  ASSERT_EQ(reply.status, 200) << reply.head;
  EXPECT_EQ(reply.body["ban"]["until"], "2030-03-17T18:16:40Z");
  EXPECT_EQ(reply.body["ban"]["minutes_left"], 30);
  ASSERT_EQ(reply.body["disconnected"].size(), 1u);
  EXPECT_EQ(reply.body["disconnected"][0]["slot"], 0);
  EXPECT_TRUE(banned.WaitForClose());
  EXPECT_TRUE(server.state.Slot(1).IsConnected());
  EXPECT_EQ(server.state.gatheringCount, 1);
  EXPECT_EQ(server.TakeConsole(),
            "Admin API: banned 127.0.0.2 until 2030-03-17T18:16:40Z: aimbot; 1 client(s) disconnected.\n");

  LoopbackClient again = JoinFrom(server, "127.0.0.2", 2);
  EXPECT_TRUE(again.WaitForClose());
  EXPECT_FALSE(server.state.Slot(2).IsConnected());
  EXPECT_EQ(server.state.refusedBanned, 1u);
  EXPECT_EQ(server.state.refusedAddressLimit, 0u);
  EXPECT_EQ(server.state.gatheringCount, 1) << "no lobby counter moves";
  std::string console = server.TakeConsole();
  EXPECT_NE(console.find("Refused a client on port " + std::to_string(server.SlotPort(2)) +
                         ": 127.0.0.2 is banned until 2030-03-17T18:16:40Z (127.0.0.2).\n"),
            std::string::npos)
      << console;
  AdminReply listed = CallApi(server, "GET", "/api/v1/bans");
  ASSERT_EQ(listed.body["bans"].size(), 1u);
  EXPECT_EQ(listed.body["bans"][0]["reason"], "aimbot");

  ASSERT_EQ(CallApi(server, "DELETE", "/api/v1/bans?address=127.0.0.2").status, 200);
  LoopbackClient welcome = JoinFrom(server, "127.0.0.2", 2);
  EXPECT_TRUE(server.state.Slot(2).IsConnected());
  EXPECT_EQ(server.TakeConsole().find("Refused"), std::string::npos);
}

TEST_F(Bans, ABanEndsAtItsTimeAndLeavesTheFileWithTheNextChange) {
  TestServer server(WithApi());
  ASSERT_EQ(CallApi(server, "POST", "/api/v1/bans", R"({"address": "127.0.0.0/24", "minutes": 30})").status, 200);
  ASSERT_EQ(CallApi(server, "POST", "/api/v1/bans", R"({"address": "10.0.0.1"})").status, 200);
  platform::AdvanceManualWallClock(30 * 60 - 1);
  EXPECT_TRUE(JoinFrom(server, "127.0.0.2", 0).WaitForClose());
  platform::AdvanceManualWallClock(1);
  LoopbackClient welcome = JoinFrom(server, "127.0.0.2", 1);
  EXPECT_TRUE(server.state.Slot(1).IsConnected());
  AdminReply listed = CallApi(server, "GET", "/api/v1/bans");
  ASSERT_EQ(listed.body["bans"].size(), 1u);
  EXPECT_EQ(listed.body["bans"][0]["until"], nullptr);

  ASSERT_EQ(CallApi(server, "POST", "/api/v1/bans", R"({"address": "10.0.0.2", "minutes": 0})").status, 200);
  EXPECT_EQ(ReadFile(server.state.banFilePath),
            std::string(kHeader) + "10.0.0.1 never\n10.0.0.2 never\n");
}

TEST_F(Bans, SurviveARestart) {
  char pattern[] = "/tmp/pelvorin-bans-XXXXXX";
  std::string folder = mkdtemp(pattern);
  std::string path = folder + "/bans.txt";
  {
    TestServer first(WithApi(path));
    ASSERT_EQ(CallApi(first, "POST", "/api/v1/bans", R"({"address": "127.0.0.2", "reason": "x \"y\" \n z"})").status,
              200);
  }
  TestServer second(WithApi(path));
  AdminReply listed = CallApi(second, "GET", "/api/v1/bans");
  ASSERT_EQ(listed.body["bans"].size(), 1u);
  EXPECT_EQ(listed.body["bans"][0]["reason"], "x \"y\" \n z");
  EXPECT_TRUE(JoinFrom(second, "127.0.0.2", 0).WaitForClose());
  std::filesystem::remove_all(folder);
}

TEST_F(Bans, ATornWriteNeverLoadsHalfAList) {
  TestServer server(WithApi());
  const std::string& path = server.state.banFilePath;
  ASSERT_EQ(CallApi(server, "POST", "/api/v1/bans", R"({"address": "10.0.0.1"})").status, 200);
  ASSERT_EQ(CallApi(server, "POST", "/api/v1/bans", R"({"address": "10.0.0.2"})").status, 200);
  std::string whole = ReadFile(path);
  // A crash in the middle of the next write leaves its temporary file cut short.
  WriteFile(path + ".tmp.Xy12Zq", whole.substr(0, whole.size() - 9));
  bans::BanList loaded;
  std::string error;
  ASSERT_EQ(bans::LoadBanFile(path, kNow, loaded, error), bans::BanFileRead::Loaded) << error;
  EXPECT_EQ(loaded.Bans().size(), 2u);
  ASSERT_EQ(CallApi(server, "POST", "/api/v1/bans", R"({"address": "10.0.0.3"})").status, 200);
  EXPECT_EQ(bans::LoadBanFile(path, kNow, loaded, error), bans::BanFileRead::Loaded);
  EXPECT_EQ(loaded.Bans().size(), 3u);
  // A write leaves nothing of its own beside the file.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(server.Folder())) {
    files += entry.path().filename().string().starts_with("bans.txt") ? 1 : 0;
  }
  EXPECT_EQ(files, 2) << "the file and the crash's leftover";
}

TEST_F(Bans, AFileThatCannotBeWrittenChangesNothing) {
  char pattern[] = "/tmp/pelvorin-bans-XXXXXX";
  std::string folder = mkdtemp(pattern);
  std::filesystem::create_directory(folder + "/state");
  TestServer server(WithApi(folder + "/state/bans.txt"));
  const std::string& path = server.state.banFilePath;
  LoopbackClient client = JoinFrom(server, "127.0.0.2", 0);
  ASSERT_EQ(CallApi(server, "POST", "/api/v1/bans", R"({"address": "10.0.0.1"})").status, 200);
  std::string before = ReadFile(path);
  // The folder the file is written in has gone: the write fails.
  std::filesystem::rename(folder + "/state", folder + "/away");
  AdminReply ban = CallApi(server, "POST", "/api/v1/bans", R"({"address": "127.0.0.2"})");
  EXPECT_EQ(ban.status, 500);
  EXPECT_NE(ban.body["error"].get<std::string>().find("nothing was banned"), std::string::npos);
  EXPECT_TRUE(server.state.Slot(0).IsConnected());
  AdminReply unban = CallApi(server, "DELETE", "/api/v1/bans?address=10.0.0.1");
  EXPECT_EQ(unban.status, 500);
  EXPECT_EQ(CallApi(server, "GET", "/api/v1/bans").body["bans"].size(), 1u);
  std::filesystem::rename(folder + "/away", folder + "/state");
  EXPECT_EQ(ReadFile(path), before);
  std::filesystem::remove_all(folder);
}

TEST_F(Bans, AFileThatCannotBeReadStopsTheStart) {
  char pattern[] = "/tmp/pelvorin-bans-XXXXXX";
  std::string folder = mkdtemp(pattern);
  std::string path = folder + "/bans.txt";
  WriteFile(path, "10.0.0.1 never\n# next\n10.0.0.0/8 soon\n");
  server::ServerState state;
  state.settings.BAN_FILE = path;
  std::string failure;
  EXPECT_FALSE(server::LoadBans(state, failure));
  EXPECT_NE(failure.find(path + ":3: \"soon\" is neither"), std::string::npos) << failure;
  EXPECT_TRUE(state.bans.Bans().empty());

  // A folder where the file should be cannot be read either.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_FALSE(server::LoadBans(state, failure));
  std::filesystem::remove_all(folder);
}

}  // namespace
