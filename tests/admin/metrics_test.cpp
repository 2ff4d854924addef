#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "server/Arrivals.h"
#include "support/TestNames.h"
#include "support/TestServer.h"

namespace {

using testing_support::LoopbackClient;
using testing_support::TestServer;
using Messages = std::vector<std::string>;
using Samples = std::map<std::string, double>;

constexpr std::string_view kScrape = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";

settings::ServerSettings WithMetrics(int slots = 6, int group = 4) {
  settings::ServerSettings settings;
  settings.NUM_OF_CLIENTS = slots;
  settings.CLIENTS_PER_GROUP = group;
  settings.METRICS_PORT = 1;  // the test server picks a free one
  return settings;
}

// Serves readiness until the server ends its answer to the scraper.
std::string AwaitAnswer(TestServer& server, LoopbackClient& scraper) {
  for (int round = 0; round < 100; ++round) {
    server::RelayWhileWaiting(server.state, 5);
    if (auto response = scraper.ReadUntilEnd(5)) return *response;
  }
  ADD_FAILURE() << "no answer from the metrics port";
  return "";
}

std::string Exchange(TestServer& server, std::string_view request) {
  LoopbackClient scraper;
  EXPECT_TRUE(scraper.Connect(server.AdminPort()));
  EXPECT_TRUE(scraper.SendRaw(request));
  return AwaitAnswer(server, scraper);
}

std::string StatusLine(const std::string& response) { return response.substr(0, response.find("\r\n")); }

// The samples of one scrape, by name and labels.
Samples Scrape(TestServer& server) {
  std::string response = Exchange(server, kScrape);
  EXPECT_EQ(StatusLine(response), "HTTP/1.0 200 OK");
  std::size_t headEnd = response.find("\r\n\r\n");
  std::string head = response.substr(0, headEnd);
  std::string body = response.substr(headEnd + 4);
  EXPECT_NE(head.find("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(body.size())), std::string::npos) << head;
  Samples samples;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    std::string line = body.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    std::size_t blank = line.rfind(' ');
    samples[line.substr(0, blank)] = std::stod(line.substr(blank + 1));
  }
  return samples;
}

// Every counter of the scrape equals its expected value; those not named are 0.
void ExpectCounters(const Samples& scraped, const Samples& expected, const char* step) {
  for (const auto& [name, value] : scraped) {
    if (name.find("_total") == std::string::npos) continue;
    auto wanted = expected.find(name);
    EXPECT_EQ(value, wanted == expected.end() ? 0.0 : wanted->second) << name << " after " << step;
  }
  for (const auto& [name, value] : expected) EXPECT_TRUE(scraped.count(name)) << name << " missing";
}

const std::string kRemoved = "pelvorin_players_removed_total{cause=";

TEST(Metrics, CountersMoveByExactlyWhatHappened) {
  settings::ServerSettings settings = WithMetrics();
  settings.MAX_CLIENTS_PER_ADDRESS = 4;
  TestServer server(settings);
  Samples expected;
  Samples first = Scrape(server);
  ExpectCounters(first, expected, "start");
  EXPECT_EQ(first["pelvorin_client_slots"], 6);
  EXPECT_EQ(first["pelvorin_players_per_session"], 4);
  EXPECT_EQ(first["pelvorin_build_info{version=\"" PELVORIN_VERSION "\"}"], 1);
  EXPECT_GT(first["pelvorin_start_time_seconds"], 1.6e9);

  std::vector<LoopbackClient> players(4);
  for (int slot = 0; slot < 4; ++slot) ASSERT_TRUE(players[slot].Connect(server.SlotPort(slot)));
  server.Pass();
  for (LoopbackClient& player : players) ASSERT_EQ(player.ReceiveAll(50).size(), 3u);
  expected["pelvorin_sessions_formed_total"] = 1;
  Samples formed = Scrape(server);
  ExpectCounters(formed, expected, "forming");
  EXPECT_EQ(formed["pelvorin_sessions_running"], 1);
  EXPECT_EQ(formed["pelvorin_clients_connected"], 4);
  EXPECT_EQ(formed["pelvorin_lobby_clients"], 0);

  LoopbackClient refused;  // a fifth from 127.0.0.1, past its limit of 4
  ASSERT_TRUE(refused.Connect(server.SlotPort(4)));
  server.Pass();
  EXPECT_TRUE(refused.WaitForClose());
  expected["pelvorin_refused_connections_total{reason=\"address_limit\"}"] = 1;

  // Three relays to three receivers each; the outdated player leaves at its DEF.
  ASSERT_TRUE(players[0].Send("FIRx"));
  ASSERT_TRUE(players[1].Send("PNAbob"));
  ASSERT_TRUE(players[1].Send("DEF"));
  server::RelayWhileWaiting(server.state, 20);
  EXPECT_EQ(players[3].ReceiveAll(50).size(), 7u) << "FIRx, two notices, PNAbob, KIL, RND, DEF";
  expected["pelvorin_messages_relayed_total"] = 3;
  expected["pelvorin_relayed_bytes_total"] = 5 + 7 + 4;
  expected["pelvorin_deliveries_total"] = 9;
  expected[kRemoved + "\"outdated\"}"] = 1;
  ExpectCounters(Scrape(server), expected, "the relays");

  players[2].Close();
  server::RelayWhileWaiting(server.state, 20);
  expected[kRemoved + "\"failed\"}"] = 1;

  // Player 3 keeps itself alive; player 0 falls silent and ends the session.
  server.Advance(net::kIdleLimitMs + 1);
  ASSERT_TRUE(players[3].Send("W"));
  server::RelayWhileWaiting(server.state, 20);
  server.Pass();
  EXPECT_TRUE(players[3].WaitForClose());
  expected[kRemoved + "\"idle\"}"] = 1;
  Samples ended = Scrape(server);
  ExpectCounters(ended, expected, "the removals");
  EXPECT_EQ(ended["pelvorin_sessions_running"], 0);

  LoopbackClient leaver = server.Join(0);
  leaver.Close();
  server.Pass();
  expected["pelvorin_lobby_clients_dropped_total"] = 1;

  LoopbackClient waiting1 = server.Join(1);
  LoopbackClient waiting2 = server.Join(2);
  EXPECT_EQ(Scrape(server)["pelvorin_lobby_clients"], 2);
  LoopbackClient reset;
  ASSERT_TRUE(reset.Connect(server.ResetPort()));
  server.Pass();
  EXPECT_EQ(reset.Receive(), "RESET SUCCESSFUL");
  expected[kRemoved + "\"reset\"}"] = 2;
  Samples last = Scrape(server);
  ExpectCounters(last, expected, "the reset");
  EXPECT_EQ(last["pelvorin_clients_connected"], 0);
}

TEST(Metrics, EveryPassIsTimedOnce) {
  TestServer server(WithMetrics());
  server.Pass(2);
  Samples before = Scrape(server);
  server.Pass(3);
  Samples after = Scrape(server);
  EXPECT_EQ(after["pelvorin_pass_duration_seconds_count"], before["pelvorin_pass_duration_seconds_count"] + 3);
  EXPECT_EQ(after["pelvorin_pass_duration_seconds_bucket{le=\"+Inf\"}"], after["pelvorin_pass_duration_seconds_count"]);
  EXPECT_LE(after["pelvorin_pass_duration_seconds_bucket{le=\"0.0001\"}"],
            after["pelvorin_pass_duration_seconds_bucket{le=\"1\"}"]);
}

struct RequestCase {
  const char* name;
  std::string request;
  const char* statusLine;
};
PRINT_CASE_BY_NAME(RequestCase)

const RequestCase kRequests[] = {
    {"metrics over HTTP/1.0", "GET /metrics HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK"},
    {"bare line ends", "GET /metrics HTTP/1.1\nHost: localhost\n\n", "HTTP/1.0 200 OK"},
    {"another path", "GET /graph HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.0 404 Not Found"},
    {"another method", "POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.0 405 Method Not Allowed"},
    {"not HTTP", "hello\r\n", "HTTP/1.0 400 Bad Request"},
    {"HTTP/2", "GET /metrics HTTP/2.0\r\n\r\n", "HTTP/1.0 400 Bad Request"},
    {"a head that never ends", "GET /metrics HTTP/1.1\r\nX: " + std::string(http::Listener::kRequestLimit + 50, 'a'),
     "HTTP/1.0 400 Bad Request"},
    {"one line without its end", std::string(http::Listener::kRequestLimit, 'G'), "HTTP/1.0 400 Bad Request"},
};

class MetricsRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(MetricsRequest, GetsItsAnswerAndTheConnectionEnds) {
  TestServer server(WithMetrics());
  EXPECT_EQ(StatusLine(Exchange(server, GetParam().request)), GetParam().statusLine);
}

INSTANTIATE_TEST_SUITE_P(Cases, MetricsRequest, ::testing::ValuesIn(kRequests), testing_support::CaseName());

TEST(Metrics, ARequestInTwoPiecesIsAnsweredWhenItsHeadEnds) {
  TestServer server(WithMetrics());
  LoopbackClient scraper;
  ASSERT_TRUE(scraper.Connect(server.AdminPort()));
  ASSERT_TRUE(scraper.SendRaw("GET /metr"));
  server::RelayWhileWaiting(server.state, 20);
  server.Pass();
  EXPECT_EQ(scraper.ReadUntilEnd(30), std::nullopt);
  ASSERT_TRUE(scraper.SendRaw("ics HTTP/1.1\r\nHost: 127.0.0.1:9100\r\n\r\n"));
  EXPECT_EQ(StatusLine(AwaitAnswer(server, scraper)), "HTTP/1.0 200 OK");
  scraper.Close();
  server::RelayWhileWaiting(server.state, 20);
  EXPECT_EQ(server.plane.port.ConnectionCount(), 0) << "closed once the scraper has closed";
}

// A formed session of two, for the tests of scrapers that misbehave.
struct TwoPlayers {
  explicit TwoPlayers(TestServer& server) {
    for (int slot = 0; slot < 2; ++slot) EXPECT_TRUE(players[slot].Connect(server.SlotPort(slot)));
    server.Pass();
    for (LoopbackClient& player : players) EXPECT_EQ(player.ReceiveAll(50).size(), 3u);
  }
  LoopbackClient players[2];
};

TEST(Metrics, SilentAndNonReadingScrapersNeitherStallTheRelayNorStay) {
  TestServer server(WithMetrics(6, 2));
  TwoPlayers session(server);
  LoopbackClient silent;
  ASSERT_TRUE(silent.Connect(server.AdminPort()));
  LoopbackClient nonReading;
  ASSERT_TRUE(nonReading.Connect(server.AdminPort(), 1024));
  ASSERT_TRUE(nonReading.SendRaw(kScrape));

  for (int round = 0; round < 3; ++round) {
    std::string text = "MSG" + std::to_string(round);
    ASSERT_TRUE(session.players[round % 2].Send(text));
    server::RelayWhileWaiting(server.state, 20);
    EXPECT_EQ(session.players[1 - round % 2].ReceiveAll(50), Messages{text}) << "between passes";
    server.Advance(1000);
    server.Pass();
  }
  EXPECT_TRUE(silent.WaitForClose()) << "no request within a second";
  EXPECT_EQ(server.plane.port.ConnectionCount(), 1) << "the non-reading one has its answer's time";

  server.Advance(http::Listener::kConnectionTimeLimitMs);
  server.Pass();
  EXPECT_EQ(server.plane.port.ConnectionCount(), 0);
  ASSERT_TRUE(session.players[0].Send("MSGafter"));
  server::RelayWhileWaiting(server.state, 20);
  EXPECT_EQ(session.players[1].ReceiveAll(50), Messages{"MSGafter"});
}

}  // namespace
