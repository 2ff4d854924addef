#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/CounterHistory.h"
#include "admin/PageFiles.h"
#include "support/AdminClient.h"
#include "support/TestNames.h"
#include "support/TestServer.h"

namespace {

using testing_support::AdminReply;
using testing_support::CallApi;
using testing_support::ExchangeRaw;
using testing_support::LoopbackClient;
using testing_support::TestServer;

using testing_support::WithAdminApi;

std::string PathOf(std::string_view name) { return name == "index.html" ? "/" : "/" + std::string(name); }

bool HasHeader(const AdminReply& reply, const std::string& line) {
  return reply.head.find("\r\n" + line + "\r\n") != std::string::npos ||
         reply.head.ends_with("\r\n" + line);
}

// Every file of server/web/ is served as built in, with headers that let
// only the page's own files run and nothing frame it.
TEST(StatusPage, EveryFileIsServedWithItsTypeAndTheStrictHeaders) {
  TestServer server(WithAdminApi(6, 2));
  ASSERT_GE(admin::kPageFileCount, 3u);
  for (std::size_t i = 0; i < admin::kPageFileCount; ++i) {
    const admin::PageFile& file = admin::kPageFiles[i];
    SCOPED_TRACE(std::string(file.name));
    AdminReply reply = CallApi(server, "GET", PathOf(file.name), "", "");
    ASSERT_EQ(reply.status, 200) << reply.head;
    EXPECT_EQ(reply.text, file.body);
    const char* type = file.name.ends_with(".html")  ? "text/html; charset=utf-8"
                       : file.name.ends_with(".js")  ? "text/javascript; charset=utf-8"
                       : file.name.ends_with(".css") ? "text/css; charset=utf-8"
                                                     : "image/svg+xml";
    EXPECT_TRUE(HasHeader(reply, std::string("Content-Type: ") + type)) << reply.head;
    EXPECT_TRUE(HasHeader(reply, "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
                                 "img-src 'self'; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
                                 "form-action 'none'"))
        << reply.head;
    EXPECT_TRUE(HasHeader(reply, "X-Content-Type-Options: nosniff"));
    EXPECT_TRUE(HasHeader(reply, "Referrer-Policy: no-referrer"));
    EXPECT_TRUE(HasHeader(reply, "Cache-Control: no-store"));
  }
}

// A file renamed in server/web/ but not in the page would fail only in a browser.
TEST(StatusPage, ThePageAsksOnlyForFilesTheServerHas) {
  TestServer server(WithAdminApi(6, 2));
  std::string page = CallApi(server, "GET", "/", "", "").text;
  int found = 0;
  for (const std::string attribute : {" src=\"", " href=\""}) {
    for (std::size_t at = page.find(attribute); at != std::string::npos; at = page.find(attribute, at + 1), ++found) {
      std::size_t start = at + attribute.size();
      std::string target = page.substr(start, page.find('"', start) - start);
      ASSERT_TRUE(target.starts_with("/")) << target << ": the page takes nothing from elsewhere";
      EXPECT_EQ(CallApi(server, "GET", target, "", "").status, 200) << target;
    }
  }
  EXPECT_GE(found, 3);
}

struct PageAccessCase {
  const char* name;
  std::string request;
  int status;
};
PRINT_CASE_BY_NAME(PageAccessCase)

const PageAccessCase kPageAccess[] = {
    {"127.0.0.1 with a port", "GET / HTTP/1.1\r\nHost: 127.0.0.1:9100\r\n\r\n", 200},
    {"localhost", "GET /app.js HTTP/1.1\r\nHost: localhost\r\n\r\n", 200},
    {"a query", "GET /?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200},
    {"another name pointed here", "GET / HTTP/1.1\r\nHost: status.example:9100\r\n\r\n", 403},
    {"a name that starts like loopback", "GET /app.js HTTP/1.1\r\nHost: 127.0.0.1.example\r\n\r\n", 403},
    {"no host", "GET / HTTP/1.0\r\n\r\n", 400},
    {"a post", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
     405},
    {"a file that is not the page's", "GET /server.cfg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 404},
    {"a way out of the folder", "GET /../server.cfg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 404},
    {"history without a token", "GET /api/v1/history HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200},
    {"history for another name", "GET /api/v1/history HTTP/1.1\r\nHost: status.example\r\n\r\n", 403},
};

class StatusPageAccess : public ::testing::TestWithParam<PageAccessCase> {};

// The page is public, but a page elsewhere that has its own name point at
// this machine (DNS rebinding) gets nothing: not even the page to run.
TEST_P(StatusPageAccess, FollowsTheHostRuleOfTheApi) {
  TestServer server(WithAdminApi(6, 2));
  AdminReply reply = ExchangeRaw(server, GetParam().request);
  EXPECT_EQ(reply.status, GetParam().status) << reply.head;
  EXPECT_EQ(reply.head.find("Access-Control"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, StatusPageAccess, ::testing::ValuesIn(kPageAccess), testing_support::CaseName());

std::vector<std::int32_t> ClientsOf(const events::CounterHistory& history) {
  std::vector<std::int32_t> clients;
  for (std::uint64_t seq = history.FirstKept(); seq <= history.Last(); ++seq) clients.push_back(history.At(seq).clients);
  return clients;
}

TEST(CounterHistory, KeepsOneSampleASecondAndFillsTheSecondsAPassMissed) {
  events::CounterHistory history;
  platform::Tick now = 0xFFFFF000u;  // the tick wraps on the way
  history.Sample(now, {1, 1, 0});
  EXPECT_EQ(history.Last(), 1u) << "the first pass samples at once";
  history.Sample(now + 999, {2, 2, 0});
  EXPECT_EQ(history.Last(), 1u) << "not before its second";
  history.Sample(now + 1000, {3, 1, 1});
  history.Sample(now + 1500, {4, 0, 1});
  EXPECT_EQ(ClientsOf(history), (std::vector<std::int32_t>{1, 3}));
  history.Sample(now + 4200, {5, 1, 1});  // a pass 3.2 s late stands for the seconds it missed
  EXPECT_EQ(ClientsOf(history), (std::vector<std::int32_t>{1, 3, 5, 5, 5}));
  history.Sample(now + 4999, {6, 0, 0});
  EXPECT_EQ(history.Last(), 5u) << "the next second is still 5000 ms from the start";
  history.Sample(now + 5000, {7, 0, 0});
  EXPECT_EQ(history.Last(), 6u);
  EXPECT_EQ(history.At(6).clients, 7);
}

TEST(CounterHistory, KeepsTheLastTenMinutesInItsFixedRing) {
  events::CounterHistory history;
  platform::Tick now = 1000;
  for (int second = 0; second < 700; ++second, now += 1000) history.Sample(now, {second, 0, 0});
  EXPECT_EQ(history.Last(), 700u);
  EXPECT_EQ(history.FirstKept(), 101u);
  EXPECT_EQ(history.At(101).clients, 100);
  EXPECT_EQ(history.At(700).clients, 699);
  // An hour without a pass: the ring holds what the late pass saw, and the
  // numbers still count the seconds.
  history.Sample(now + 3600 * 1000, {42, 0, 0});
  EXPECT_EQ(history.Last(), 700u + 3601u);
  EXPECT_EQ(ClientsOf(history), std::vector<std::int32_t>(events::CounterHistory::kCapacity, 42));
}

// The server samples from its pass by the test's own clock: no sleeping.
TEST(StatusPage, HistoryAnswersTheSamplesAfterTheNumberAskedWithTheCounters) {
  TestServer server(WithAdminApi(6, 2));
  server.Pass();
  LoopbackClient first = server.Join(0);
  server.Advance(1000);
  server.Pass();
  LoopbackClient second = server.Join(1);  // the two form a session in this pass
  server.Advance(1000);
  server.Pass();

  AdminReply all = CallApi(server, "GET", "/api/v1/history", "", "");
  ASSERT_EQ(all.status, 200) << all.head;
  EXPECT_EQ(all.body["interval_seconds"], 1);
  EXPECT_EQ(all.body["columns"], nlohmann::json::parse(R"(["clients","lobby","sessions"])"));
  EXPECT_EQ(all.body["first"], 1);
  EXPECT_EQ(all.body["last"], 3);
  EXPECT_EQ(all.body["samples"], nlohmann::json::parse("[[0,0,0],[1,1,0],[2,0,1]]"));
  EXPECT_EQ(all.body["status"]["clients_connected"], 2);
  EXPECT_EQ(all.body["status"]["sessions_running"], 1);
  EXPECT_EQ(all.body["status"]["events_last"], 1) << "the session formed";

  AdminReply later = CallApi(server, "GET", "/api/v1/history?after=2", "", "");
  EXPECT_EQ(later.body["first"], 3);
  EXPECT_EQ(later.body["samples"], nlohmann::json::parse("[[2,0,1]]"));
  EXPECT_EQ(CallApi(server, "GET", "/api/v1/history?after=3", "", "").body["samples"].size(), 0u);
  EXPECT_EQ(CallApi(server, "GET", "/api/v1/history?after=-1", "", "").status, 400);
  EXPECT_EQ(CallApi(server, "GET", "/api/v1/history?since=1", "", "").status, 400);
}

TEST(StatusPage, NoHistoryIsKeptWithoutTheAdminPort) {
  settings::ServerSettings settings = WithAdminApi(6, 2);
  settings.METRICS_PORT = 0;
  TestServer server(settings);
  server.Pass();
  server.Advance(5000);
  server.Pass();
  EXPECT_EQ(server.plane.history.Last(), 0u);
}

}  // namespace
