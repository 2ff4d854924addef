#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server/Arrivals.h"
#include "server/Reload.h"
#include "support/AdminClient.h"
#include "support/TestNames.h"
#include "support/TestServer.h"

namespace {

using testing_support::AdminReply;
using testing_support::CallApi;
using testing_support::LoopbackClient;
using testing_support::TestServer;

using testing_support::WithAdminApi;

void WriteFile(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr) << path;
  std::fputs(text.c_str(), file);
  std::fclose(file);
}

// server.cfg as the test server was started with, then `lines` (which win,
// as the last value of a key does), then END.
void WriteSettings(TestServer& server, const std::string& lines) {
  const settings::ServerSettings& s = server.state.settings;
  std::string text = "NUM_OF_CLIENTS: " + std::to_string(s.NUM_OF_CLIENTS) + "\n" +
                     "CLIENTS_PER_GROUP: " + std::to_string(s.CLIENTS_PER_GROUP) + "\n" +
                     "METRICS_PORT: " + std::to_string(s.METRICS_PORT) + "\n" + "BAN_FILE: " + s.BAN_FILE + "\n";
  if (!s.ADMIN_TOKEN_FILE.empty()) text += "ADMIN_TOKEN_FILE: " + s.ADMIN_TOKEN_FILE + "\n";
  WriteFile(server.state.settingsFile, text + lines + "END\n");
}

std::vector<std::string> ChangedKeys(const server::ReloadReport& report) {
  std::vector<std::string> keys;
  for (const server::SettingChange& change : report.changed) keys.push_back(change.key->key);
  return keys;
}

TEST(Reload, ALowerAddressLimitTurnsAwayTheNextClientAndKeepsThoseConnected) {
  TestServer server(WithAdminApi(6, 2));
  LoopbackClient first = server.Join(0);
  LoopbackClient second = server.Join(1);  // two from 127.0.0.1: a session of two forms
  ASSERT_NE(server.state.sessionList.Head(), nullptr);
  first.ReceiveAll(50);
  second.ReceiveAll(50);
  WriteSettings(server, "MAX_CLIENTS_PER_ADDRESS: 1\n");

  server::ReloadReport report = server::Reload(server.state, "test");
  ASSERT_TRUE(report.reloaded);
  EXPECT_EQ(ChangedKeys(report), std::vector<std::string>{"MAX_CLIENTS_PER_ADDRESS:"});
  LoopbackClient third;
  ASSERT_TRUE(third.Connect(server.SlotPort(2)));
  server.Pass();
  EXPECT_TRUE(third.WaitForClose());
  EXPECT_EQ(server.state.refusedAddressLimit, 1u);
  // The session is untouched and still relays.
  ASSERT_TRUE(first.Send("FIR 1"));
  server.Pass();
  EXPECT_EQ(second.Receive(), "FIR 1");
  EXPECT_NE(server.TakeConsole().find("test: reloaded server.cfg, the ban file and the admin token: "
                                      "MAX_CLIENTS_PER_ADDRESS: 1 (was 0)."),
            std::string::npos);
}

// Each key a running server can change, and where its new value shows.
struct LiveKey {
  const char* name;
  const char* line;
  bool (*inForce)(const server::ServerState& state);
};
PRINT_CASE_BY_NAME(LiveKey)

const LiveKey kLiveKeys[] = {
    {"players per session", "CLIENTS_PER_GROUP: 3\n",
     [](const server::ServerState& s) { return s.settings.CLIENTS_PER_GROUP == 3; }},
    {"gathering time", "GATHER_TIME: 5000\n", [](const server::ServerState& s) { return s.settings.GATHER_TIME == 5000; }},
    {"pause", "SLEEP_TIME: 20\n", [](const server::ServerState& s) { return s.settings.SLEEP_TIME == 20; }},
    {"chat copies", "OUTPUT_MESSAGES: 0\n", [](const server::ServerState& s) { return !s.copyChat; }},
    {"send queue limit", "SEND_QUEUE_LIMIT: 4096\n",
     [](const server::ServerState& s) { return s.settings.SEND_QUEUE_LIMIT == 4096; }},
    {"drain time", "DRAIN_SECONDS: 90\n", [](const server::ServerState& s) { return s.requests.DrainSeconds() == 90; }},
};

class ReloadLiveKey : public testing::TestWithParam<LiveKey> {};

TEST_P(ReloadLiveKey, TakesEffectAtOnce) {
  TestServer server(WithAdminApi(6, 2));
  WriteSettings(server, GetParam().line);
  server::ReloadReport report = server::Reload(server.state, "test");
  ASSERT_TRUE(report.reloaded) << (report.errors.empty() ? "" : report.errors[0]);
  EXPECT_EQ(report.changed.size(), 1u);
  EXPECT_TRUE(report.needsRestart.empty());
  EXPECT_TRUE(GetParam().inForce(server.state));
}

INSTANTIATE_TEST_SUITE_P(Keys, ReloadLiveKey, testing::ValuesIn(kLiveKeys), testing_support::CaseName());

TEST(Reload, AKeyThatNeedsARestartIsNamedAndKeepsItsValue) {
  TestServer server(WithAdminApi(6, 2));
  WriteSettings(server, "NUM_OF_CLIENTS: 20\nLISTEN_ADDRESS: 127.0.0.1\nGATHER_TIME: 1000\n");
  server::ReloadReport report = server::Reload(server.state, "test");
  ASSERT_TRUE(report.reloaded);
  ASSERT_EQ(report.needsRestart.size(), 2u);
  EXPECT_STREQ(report.needsRestart[0].key->key, "NUM_OF_CLIENTS:");
  EXPECT_EQ(report.needsRestart[0].value, "20");
  EXPECT_EQ(report.needsRestart[0].was, "6");
  EXPECT_STREQ(report.needsRestart[1].key->key, "LISTEN_ADDRESS:");
  EXPECT_EQ(server.state.settings.NUM_OF_CLIENTS, 6);
  EXPECT_EQ(server.state.SlotCount(), 6);
  EXPECT_EQ(server.state.settings.LISTEN_ADDRESS, "");
  EXPECT_EQ(server.state.settings.GATHER_TIME, 1000);
  EXPECT_NE(server.TakeConsole().find("test: NUM_OF_CLIENTS: 20 in server.cfg needs a restart; 6 stays in force "
                                      "until then.\n"),
            std::string::npos);
}

// A file the server cannot read changes nothing, whichever file it is.
struct BadFile {
  const char* name;
  const char* settingsLines;  // after the start's own
  const char* banFile;        // nullptr: none
  const char* tokenFile;      // nullptr: the test's token stays
  const char* error;          // the start of the first error; "@": the test's folder
};
PRINT_CASE_BY_NAME(BadFile)

const BadFile kBadFiles[] = {
    {"an unknown key", "GATHER_TIME: 1000\nGATHER_TIMES: 5\n", nullptr, nullptr,
     "@/server.cfg:7: unknown key \"GATHER_TIMES:\": did you mean GATHER_TIME:?"},
    {"a ban file with a bad line", "GATHER_TIME: 1000\n", "203.0.113.7 never\nnonsense\n", nullptr,
     "The ban file cannot be read: @/bans.txt:2:"},
    {"a token file too short", "GATHER_TIME: 1000\n", nullptr, "short\n",
     "ADMIN_TOKEN_FILE @/admin-token: the token is missing or shorter than 16 characters"},
};

class ReloadBadFile : public testing::TestWithParam<BadFile> {};

TEST_P(ReloadBadFile, ChangesNothingAndSaysWhereTheErrorIs) {
  const BadFile& c = GetParam();
  TestServer server(WithAdminApi(6, 2));
  WriteSettings(server, c.settingsLines);
  if (c.banFile != nullptr) WriteFile(server.state.settings.BAN_FILE, c.banFile);
  if (c.tokenFile != nullptr) WriteFile(server.state.settings.ADMIN_TOKEN_FILE, c.tokenFile);
  server.TakeConsole();

  AdminReply reply = CallApi(server, "POST", "/api/v1/reload");
  EXPECT_EQ(reply.status, 422) << reply.text;
  std::string expected;
  for (const char* p = c.error; *p != '\0'; ++p) expected += *p == '@' ? server.Folder() : std::string(1, *p);
  ASSERT_TRUE(reply.body["errors"].is_array());
  EXPECT_EQ(reply.body["errors"][0].get<std::string>().rfind(expected, 0), 0u) << reply.text;
  EXPECT_EQ(reply.body["reloaded"], false);
  EXPECT_EQ(server.state.settings.GATHER_TIME, 90000);
  EXPECT_EQ(server.plane.token, TestServer::kAdminToken);
  EXPECT_TRUE(server.state.bans.Bans().empty());
  EXPECT_NE(server.TakeConsole().find("Admin API: nothing was reloaded: " + expected), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Files, ReloadBadFile, testing::ValuesIn(kBadFiles), testing_support::CaseName());

TEST(Reload, EveryErrorOfTheFileIsInTheAnswer) {
  TestServer server(WithAdminApi(6, 2));
  WriteSettings(server, "GATHER_TIMES: 5\nSLEEP_TIME: soon\n");
  AdminReply reply = CallApi(server, "POST", "/api/v1/reload");
  ASSERT_EQ(reply.status, 422) << reply.text;
  EXPECT_EQ(reply.body["errors"].size(), 2u) << reply.text;
}

TEST(Reload, ThroughTheApiAnswersWhatChangedAndANewTokenTakesOver) {
  TestServer server(WithAdminApi(6, 2));
  const std::string newToken = "a-new-token-for-the-admin-api-42";
  WriteFile(server.state.settings.ADMIN_TOKEN_FILE, newToken + "\n");
  WriteFile(server.state.settings.BAN_FILE, "198.51.100.0/24 never by hand\n");
  WriteSettings(server, "GATHER_TIME: 30000\nNUM_OF_CLIENTS: 7\n");

  EXPECT_EQ(CallApi(server, "POST", "/api/v1/reload", "", "").status, 401);
  AdminReply reply = CallApi(server, "POST", "/api/v1/reload", "{}");
  ASSERT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(reply.body["reloaded"], true);
  EXPECT_EQ(reply.body["changed"], nlohmann::json::parse(R"([{"key":"GATHER_TIME","value":30000,"was":90000}])"));
  EXPECT_EQ(reply.body["needs_restart"], nlohmann::json::parse(R"([{"key":"NUM_OF_CLIENTS","value":7,"in_force":6}])"));
  EXPECT_EQ(reply.body["bans"], 1);
  EXPECT_EQ(reply.body["bans_changed"], true);
  EXPECT_EQ(reply.body["token_changed"], true);
  EXPECT_EQ(CallApi(server, "GET", "/api/v1/bans").status, 401);
  AdminReply bans = CallApi(server, "GET", "/api/v1/bans", "", newToken);
  ASSERT_EQ(bans.status, 200);
  EXPECT_EQ(bans.body["bans"][0]["address"], "198.51.100.0/24");
  EXPECT_EQ(CallApi(server, "POST", "/api/v1/reload", R"({"now": true})", newToken).status, 400);
}

// SIGHUP's way in: a request from another thread wakes the loop's wait, and
// the reload runs there, on the loop's thread.
TEST(Reload, ARequestFromAnotherThreadIsServedByTheLoopsWait) {
  TestServer server(WithAdminApi(6, 2));
  ASSERT_TRUE(server.state.requests.Create());
  server.state.poller.Watch(server.state.requests.WaitHandle(), server::kRequestToken);
  WriteSettings(server, "GATHER_TIME: 2000\n");
  server.state.requests.AskReload("SIGHUP");
  for (int i = 0; i < 50 && server.state.settings.GATHER_TIME != 2000; ++i) server::RelayWhileWaiting(server.state, 20);
  EXPECT_EQ(server.state.settings.GATHER_TIME, 2000);
  EXPECT_NE(server.TakeConsole().find("SIGHUP: reloaded server.cfg"), std::string::npos);
  // Taken once: the event no longer wakes the wait.
  WriteSettings(server, "GATHER_TIME: 3000\n");
  server::RelayWhileWaiting(server.state, 20);
  EXPECT_EQ(server.state.settings.GATHER_TIME, 2000);
  server.state.poller.Unwatch(server.state.requests.WaitHandle());
}

}  // namespace
