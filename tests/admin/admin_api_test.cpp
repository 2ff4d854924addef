#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/Arrivals.h"
#include "support/AdminClient.h"
#include "support/TestNames.h"
#include "support/TestServer.h"

namespace {

using nlohmann::json;
using testing_support::AdminReply;
using testing_support::CallApi;
using testing_support::ExchangeRaw;
using testing_support::LoopbackClient;
using testing_support::TestServer;
using Messages = std::vector<std::string>;

using testing_support::WithAdminApi;

// `count` players on slots 0 upwards in one session, their start messages
// read (and kept in `starts`, when given).
std::vector<LoopbackClient> FormSession(TestServer& server, int count, std::vector<Messages>* starts = nullptr) {
  std::vector<LoopbackClient> players(static_cast<std::size_t>(count));
  for (int slot = 0; slot < count; ++slot) EXPECT_TRUE(players[slot].Connect(server.SlotPort(slot)));
  server.Pass();
  for (LoopbackClient& player : players) {
    Messages start = player.ReceiveAll(50);
    EXPECT_EQ(start.size(), 3u);
    if (starts != nullptr) starts->push_back(start);
  }
  return players;
}

int SumOfSizes(const Messages& messages) {
  int bytes = 0;
  for (const std::string& message : messages) bytes += static_cast<int>(message.size()) + 1;
  return bytes;
}

TEST(AdminApi, StatusIsOpenAndShowsTheCountersOfTheStatusLine) {
  TestServer server(WithAdminApi());
  LoopbackClient first = server.Join(0);
  LoopbackClient second = server.Join(1);
  server.Pass();
  AdminReply reply = CallApi(server, "GET", "/api/v1/status", "", "");
  ASSERT_EQ(reply.status, 200) << reply.head;
  EXPECT_EQ(reply.body["clients"], 2);
  EXPECT_EQ(reply.body["sessions"], 0);
  EXPECT_EQ(reply.body["gathered"], 2);
  EXPECT_EQ(reply.body["sessions_running"], 0);
  EXPECT_EQ(reply.body["players_per_session"], 4);
  EXPECT_EQ(reply.body["client_slots"], 6);
  EXPECT_EQ(reply.body["version"], PELVORIN_VERSION);
  EXPECT_NE(reply.head.find("\r\nContent-Type: application/json"), std::string::npos) << reply.head;
}

struct AccessCase {
  const char* name;
  std::string request;
  int status;
};
PRINT_CASE_BY_NAME(AccessCase)

const std::string kToken = TestServer::kAdminToken;
const std::string kClients = "GET /api/v1/clients HTTP/1.1\r\n";
const std::string kLocal = "Host: 127.0.0.1\r\n";
const std::string kBearer = "Authorization: Bearer " + kToken + "\r\n";

const AccessCase kAccess[] = {
    {"the token", kClients + kLocal + kBearer + "\r\n", 200},
    {"the scheme in any case", kClients + kLocal + "Authorization: bEaReR " + kToken + "\r\n\r\n", 200},
    {"no token", kClients + kLocal + "\r\n", 401},
    {"a wrong token", kClients + kLocal + "Authorization: Bearer " + std::string(kToken.size(), 'x') + "\r\n\r\n", 401},
    {"the token cut short", kClients + kLocal + "Authorization: Bearer " + kToken.substr(1) + "\r\n\r\n", 401},
    {"the token and more", kClients + kLocal + "Authorization: Bearer " + kToken + "x\r\n\r\n", 401},
    {"basic instead of bearer", kClients + kLocal + "Authorization: Basic " + kToken + "\r\n\r\n", 401},
    {"two tokens", kClients + kLocal + kBearer + kBearer + "\r\n", 400},
    {"status without a token", "GET /api/v1/status HTTP/1.1\r\n" + kLocal + "\r\n", 200},
    {"metrics without a token", "GET /metrics HTTP/1.1\r\n" + kLocal + "\r\n", 200},
    {"localhost with a port", kClients + "Host: LocalHost:9100\r\n" + kBearer + "\r\n", 200},
    {"another host name", kClients + "Host: pelvorin.example\r\n" + kBearer + "\r\n", 403},
    {"another host on the status", "GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1.example\r\n\r\n", 403},
    {"another host on the metrics", "GET /metrics HTTP/1.1\r\nHost: 10.0.0.1:9100\r\n\r\n", 403},
    {"no host", kClients + kBearer + "\r\n", 400},
    {"two hosts", kClients + kLocal + "Host: localhost\r\n" + kBearer + "\r\n", 400},
    {"an unknown path", "GET /api/v1/players HTTP/1.1\r\n" + kLocal + kBearer + "\r\n", 404},
    {"a method the path does not take", "PUT /api/v1/bans HTTP/1.1\r\n" + kLocal + kBearer + "Content-Length: 0\r\n\r\n",
     405},
    {"a preflight", "OPTIONS /api/v1/kick HTTP/1.1\r\n" + kLocal + "Origin: http://x.example\r\n\r\n", 405},
    {"a body that is not JSON", "POST /api/v1/kick HTTP/1.1\r\n" + kLocal + kBearer +
                                    "Content-Type: text/plain\r\nContent-Length: 10\r\n\r\n{\"slot\":0}",
     415},
    {"a form", "POST /api/v1/kick HTTP/1.1\r\n" + kLocal + kBearer +
                   "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 6\r\n\r\nslot=0",
     415},
    {"a body without its length", "POST /api/v1/kick HTTP/1.1\r\n" + kLocal + kBearer +
                                      "Content-Type: application/json\r\n\r\n{\"slot\":0}",
     411},
    {"a chunked body", "POST /api/v1/kick HTTP/1.1\r\n" + kLocal + kBearer +
                           "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\na\r\n{\"slot\":0}\r\n0\r\n\r\n",
     411},
};

class AdminAccess : public ::testing::TestWithParam<AccessCase> {};

// Only this machine's own names reach the API, only the token acts, and no
// browser is ever invited in: every answer is JSON without CORS headers.
TEST_P(AdminAccess, IsGrantedOnlyWithTheTokenAndALoopbackHost) {
  TestServer server(WithAdminApi());
  LoopbackClient client = server.Join(0);
  AdminReply reply = ExchangeRaw(server, GetParam().request);
  EXPECT_EQ(reply.status, GetParam().status) << reply.head;
  EXPECT_EQ(reply.head.find("Access-Control"), std::string::npos);
  if (reply.status == 401) {
    EXPECT_NE(reply.head.find("\r\nWWW-Authenticate: Bearer"), std::string::npos);
  }
  if (reply.status == 405) {
    EXPECT_NE(reply.head.find("\r\nAllow: "), std::string::npos);
  }
  if (reply.status >= 400) {
    EXPECT_TRUE(reply.body["error"].is_string()) << reply.head;
  }
  EXPECT_TRUE(server.state.Slot(0).IsConnected());
}

INSTANTIATE_TEST_SUITE_P(Cases, AdminAccess, ::testing::ValuesIn(kAccess), testing_support::CaseName());

TEST(AdminApi, ClientsShowEachConnectionWithItsTraffic) {
  TestServer server(WithAdminApi(6, 2));
  std::vector<Messages> starts;
  std::vector<LoopbackClient> players = FormSession(server, 2, &starts);
  ASSERT_TRUE(players[1].Send("VER103"));
  ASSERT_TRUE(players[1].Send("PNA b\xe9""b"));
  server::RelayWhileWaiting(server.state, 20);
  Messages toFirst = players[0].ReceiveAll(50);
  ASSERT_EQ(toFirst, Messages{"PNA b\xe9""b"});
  LoopbackClient waiting = server.Join(4);
  server.Advance(3000);

  AdminReply reply = CallApi(server, "GET", "/api/v1/clients");
  ASSERT_EQ(reply.status, 200) << reply.head;
  const json& clients = reply.body["clients"];
  ASSERT_EQ(clients.size(), 3u) << reply.body.dump();
  const json& first = clients[0];
  EXPECT_EQ(first["slot"], 0);
  EXPECT_EQ(first["address"], "127.0.0.1");
  EXPECT_EQ(first["port"], server.SlotPort(0));
  EXPECT_EQ(first["state"], "playing");
  EXPECT_EQ(first["session"], 1);
  EXPECT_EQ(first["player"], 0);
  EXPECT_EQ(first["name"], nullptr);
  EXPECT_EQ(first["client_version"], nullptr);
  EXPECT_EQ(first["messages_received"], 0);
  EXPECT_EQ(first["messages_sent"], 4) << "RND, PLR, NUP and the relayed name";
  const json& second = clients[1];
  EXPECT_EQ(second["name"], "b\u00e9b") << "a byte above 0x7f reads as Latin-1";
  EXPECT_EQ(second["client_version"], 103);
  EXPECT_EQ(second["messages_received"], 2);
  EXPECT_EQ(second["bytes_received"], 7 + 8);
  EXPECT_EQ(second["messages_sent"], 3);
  EXPECT_EQ(second["idle_seconds"], 3);
  const json& lobby = clients[2];
  EXPECT_EQ(lobby["slot"], 4);
  EXPECT_EQ(lobby["state"], "lobby");
  EXPECT_EQ(lobby["session"], nullptr);
  EXPECT_EQ(lobby["connected_seconds"], 3);
  EXPECT_EQ(first["bytes_sent"], SumOfSizes(starts[0]) + SumOfSizes(toFirst));
}

TEST(AdminApi, SessionsShowTheirPlayersTurnAndRelays) {
  TestServer server(WithAdminApi(6, 3));
  std::vector<LoopbackClient> players = FormSession(server, 3);
  ASSERT_TRUE(players[2].Send("FIR 1"));
  ASSERT_TRUE(players[0].Send("PNA ann"));
  server::RelayWhileWaiting(server.state, 20);
  players[1].Close();
  server::RelayWhileWaiting(server.state, 20);
  server.Advance(2000);

  AdminReply reply = CallApi(server, "GET", "/api/v1/sessions");
  ASSERT_EQ(reply.status, 200) << reply.head;
  ASSERT_EQ(reply.body["sessions"].size(), 1u);
  const json& game = reply.body["sessions"][0];
  EXPECT_EQ(game["session"], 1);
  EXPECT_EQ(game["turn_holder"], 2);
  EXPECT_EQ(game["messages_relayed"], 2);
  EXPECT_EQ(game["age_seconds"], 2);
  ASSERT_EQ(game["players"].size(), 3u);
  EXPECT_EQ(game["players"][0]["name"], "ann");
  EXPECT_EQ(game["players"][1]["active"], false);
  EXPECT_EQ(game["players"][2]["slot"], 2);
}

TEST(AdminApi, EventsComeInOrderAfterTheNumberAsked) {
  TestServer server(WithAdminApi(6, 2));
  std::vector<LoopbackClient> players = FormSession(server, 2);
  ASSERT_TRUE(players[0].Send("PNA ann"));
  ASSERT_TRUE(players[0].Send("CHA hi\x01"));
  server::RelayWhileWaiting(server.state, 20);
  players[1].Close();
  server::RelayWhileWaiting(server.state, 20);

  AdminReply all = CallApi(server, "GET", "/api/v1/events");
  ASSERT_EQ(all.status, 200) << all.head;
  const json& events = all.body["events"];
  ASSERT_EQ(events.size(), 3u) << all.body.dump();
  EXPECT_EQ(events[0]["type"], "session_formed");
  EXPECT_EQ(events[0]["players"].size(), 2u);
  EXPECT_EQ(events[1]["type"], "chat");
  EXPECT_EQ(events[1]["name"], "ann");
  EXPECT_EQ(events[1]["text"], "hi\x01");
  EXPECT_EQ(events[2]["type"], "player_removed");
  EXPECT_EQ(events[2]["cause"], "failed");
  EXPECT_EQ(events[2]["slot"], 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(events[i]["seq"], i + 1);
  EXPECT_EQ(all.body["last"], 3);
  EXPECT_EQ(all.body["more"], false);

  AdminReply later = CallApi(server, "GET", "/api/v1/events?after=2");
  ASSERT_EQ(later.body["events"].size(), 1u);
  EXPECT_EQ(later.body["events"][0]["seq"], 3);
  EXPECT_EQ(CallApi(server, "GET", "/api/v1/events?after=3").body["events"].size(), 0u);
  EXPECT_EQ(CallApi(server, "GET", "/api/v1/events?after=x").status, 400);
  EXPECT_EQ(CallApi(server, "GET", "/api/v1/events?since=1").status, 400);
}

TEST(AdminApi, TheRingKeepsItsBoundInEventsAndInBytes) {
  constexpr std::size_t kBytes = 512 * 1024;
  events::EventRing ring(4096, kBytes);
  const std::string big(100000, 'x');
  for (std::uint64_t seq = 1; seq <= 10; ++seq) ring.Append(seq, big);
  EXPECT_EQ(ring.LastKept(), 10u);
  EXPECT_EQ(ring.FirstKept(), 11u - kBytes / big.size());
  std::string huge(2 * kBytes, 'y');
  ring.Append(11, huge);
  EXPECT_EQ(ring.FirstKept(), 11u) << "the newest stays, however large";
  EXPECT_EQ(ring.TextAt(ring.FirstAfter(10)), huge);
}

TEST(AdminApi, TheRingKeepsTheLatestEventsAndAnswersInPages) {
  TestServer server(WithAdminApi());
  for (int i = 0; i < static_cast<int>(events::EventLog::kActivityEvents) + 10; ++i) {
    server.plane.events.Append(events::EventKind::Activity, "{\"seq\":" + std::to_string(i + 1) + "}");
  }
  AdminReply first = CallApi(server, "GET", "/api/v1/events?after=0");
  EXPECT_EQ(first.body["first_kept"], 11);
  EXPECT_EQ(first.body["events"][0]["seq"], 11);
  EXPECT_EQ(first.body["events"].size(), 1000u);
  EXPECT_EQ(first.body["more"], true);
}

TEST(AdminApi, KickingALobbyClientDropsIt) {
  TestServer server(WithAdminApi());
  LoopbackClient first = server.Join(0);
  LoopbackClient second = server.Join(3);
  server.TakeConsole();
  AdminReply reply = CallApi(server, "POST", "/api/v1/kick", R"({"slot": 3, "address": "127.0.0.1", "reason": "spam\u001b[2J"})");
  ASSERT_EQ(reply.status, 200) << reply.head;
  EXPECT_EQ(reply.body["kicked"]["state"], "lobby");
  EXPECT_TRUE(second.WaitForClose());
  EXPECT_EQ(server.state.gatheringCount, 1);
  EXPECT_EQ(server.state.lobbyClientsDropped, 1u);
  EXPECT_EQ(server.TakeConsole(), "Admin API: kicked the client on port " + std::to_string(server.SlotPort(3)) +
                                      " (127.0.0.1, in the lobby): spam\\x1b[2J\n");
  // The slot listens again for somebody else.
  LoopbackClient next = server.Join(3);
}

TEST(AdminApi, KickingAPlayerTellsTheOthersAndEndsASessionLeftWithOne) {
  TestServer server(WithAdminApi(6, 3));
  std::vector<LoopbackClient> players = FormSession(server, 3);
  platform::Tick created = server.state.sessionList.Head()->createdTick;
  ASSERT_EQ(CallApi(server, "POST", "/api/v1/kick", R"({"slot": 1})").status, 200);
  EXPECT_TRUE(players[1].WaitForClose());
  Messages told = {"KIL1", "RND" + std::to_string(static_cast<std::int32_t>(created + 1))};
  EXPECT_EQ(players[0].ReceiveAll(50), told);
  EXPECT_EQ(players[2].ReceiveAll(50), told);
  EXPECT_EQ(server.state.counters.playersRemoved[static_cast<int>(session::RemovalCause::Kicked)], 1u);
  EXPECT_FALSE(server.state.sessionList.IsEmpty());

  ASSERT_EQ(CallApi(server, "POST", "/api/v1/kick", R"({"slot": 0, "reason": "cheat"})").status, 200);
  EXPECT_TRUE(players[0].WaitForClose());
  EXPECT_TRUE(players[2].WaitForClose()) << "the last player goes with its session";
  EXPECT_TRUE(server.state.sessionList.IsEmpty());
  server.Pass();
  EXPECT_NE(server.TakeConsole().find("NUM OF SESSIONS: 1 \n"), std::string::npos)
      << "the pass counts the session that ended between passes";
}

struct BadInputCase {
  const char* name;
  const char* method;
  const char* target;
  std::string body;
  int status;
};
PRINT_CASE_BY_NAME(BadInputCase)

const BadInputCase kBadInput[] = {
    {"kick: malformed JSON", "POST", "/api/v1/kick", R"({"slot": 0,)", 400},
    {"kick: not an object", "POST", "/api/v1/kick", "[0]", 400},
    {"kick: empty body", "POST", "/api/v1/kick", "", 400},
    {"kick: unknown field", "POST", "/api/v1/kick", R"({"slot": 0, "why": "x"})", 400},
    {"kick: no slot", "POST", "/api/v1/kick", R"({"reason": "x"})", 400},
    {"kick: a slot and an id", "POST", "/api/v1/kick", R"({"slot": 0, "id": 1})", 400},
    {"kick: id 0", "POST", "/api/v1/kick", R"({"id": 0})", 400},
    {"kick: a negative id", "POST", "/api/v1/kick", R"({"id": -1})", 400},
    {"kick: id as text", "POST", "/api/v1/kick", R"({"id": "1"})", 400},
    {"kick: the id of nobody", "POST", "/api/v1/kick", R"({"id": 99})", 404},
    {"events: an unknown kind", "GET", "/api/v1/events?kind=chat", "", 400},
    {"kick: slot as text", "POST", "/api/v1/kick", R"({"slot": "0"})", 400},
    {"kick: slot with a fraction", "POST", "/api/v1/kick", R"({"slot": 0.5})", 400},
    {"kick: slot out of range", "POST", "/api/v1/kick", R"({"slot": 6})", 400},
    {"kick: negative slot", "POST", "/api/v1/kick", R"({"slot": -1})", 400},
    {"kick: slot beyond 64 bits", "POST", "/api/v1/kick", R"({"slot": 18446744073709551615})", 400},
    {"kick: an empty slot", "POST", "/api/v1/kick", R"({"slot": 5})", 404},
    {"kick: a client from another address than the caller saw", "POST", "/api/v1/kick",
     R"({"slot": 0, "address": "127.0.0.2"})", 409},
    {"kick: an address that is a prefix", "POST", "/api/v1/kick", R"({"slot": 0, "address": "127.0.0.0/24"})", 400},
    {"kick: an address as a number", "POST", "/api/v1/kick", R"({"slot": 0, "address": 2130706433})", 400},
    {"kick: reason as a number", "POST", "/api/v1/kick", R"({"slot": 0, "reason": 5})", 400},
    {"kick: reason too long", "POST", "/api/v1/kick", R"({"slot": 0, "reason": ")" + std::string(201, 'r') + "\"}", 400},
    {"kick: bytes that are not UTF-8", "POST", "/api/v1/kick", "{\"slot\": 0, \"reason\": \"\xff\"}", 400},
    {"ban: no address", "POST", "/api/v1/bans", R"({"minutes": 5})", 400},
    {"ban: address as a number", "POST", "/api/v1/bans", R"({"address": 2130706433})", 400},
    {"ban: three parts", "POST", "/api/v1/bans", R"({"address": "127.0.0"})", 400},
    {"ban: a part above 255", "POST", "/api/v1/bans", R"({"address": "127.0.0.256"})", 400},
    {"ban: a leading zero", "POST", "/api/v1/bans", R"({"address": "127.0.0.01"})", 400},
    {"ban: prefix above 32", "POST", "/api/v1/bans", R"({"address": "127.0.0.0/33"})", 400},
    {"ban: prefix not aligned", "POST", "/api/v1/bans", R"({"address": "127.0.0.1/24"})", 400},
    {"ban: negative minutes", "POST", "/api/v1/bans", R"({"address": "127.0.0.1", "minutes": -5})", 400},
    {"ban: minutes that overflow", "POST", "/api/v1/bans",
     R"({"address": "127.0.0.1", "minutes": 9223372036854775807})", 400},
    {"ban: minutes beyond 64 bits", "POST", "/api/v1/bans",
     R"({"address": "127.0.0.1", "minutes": 99999999999999999999})", 400},
    {"ban: minutes as text", "POST", "/api/v1/bans", R"({"address": "127.0.0.1", "minutes": "30m"})", 400},
    {"ban: unknown field", "POST", "/api/v1/bans", R"({"address": "127.0.0.1", "hours": 1})", 400},
    {"unban: no address", "DELETE", "/api/v1/bans", "", 400},
    {"unban: unknown parameter", "DELETE", "/api/v1/bans?address=127.0.0.1&all=1", "", 400},
    {"unban: not banned", "DELETE", "/api/v1/bans?address=127.0.0.1", "", 404},
    {"unban: prefix not aligned", "DELETE", "/api/v1/bans?address=127.0.0.1%2F8", "", 400},
};

class AdminBadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(AdminBadInput, GetsA4xxWithAJsonErrorAndChangesNothing) {
  const BadInputCase& c = GetParam();
  TestServer server(WithAdminApi());
  LoopbackClient client = server.Join(0);
  server.TakeConsole();
  AdminReply reply = CallApi(server, c.method, c.target, c.body);
  EXPECT_EQ(reply.status, c.status) << reply.head;
  ASSERT_TRUE(reply.body.is_object()) << reply.head;
  EXPECT_TRUE(reply.body["error"].is_string());
  EXPECT_TRUE(server.state.Slot(0).IsConnected());
  EXPECT_TRUE(server.state.bans.Bans().empty());
  EXPECT_EQ(server.plane.events.NextSequence(), 1u) << "no event";
  EXPECT_EQ(server.TakeConsole(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, AdminBadInput, ::testing::ValuesIn(kBadInput), testing_support::CaseName());

// Each client gets a number that is never given again: a kick by the number
// of one that has left reaches nobody, whoever holds its slot now.
TEST(AdminApi, AKickByIdReachesThatClientOnly) {
  TestServer server(WithAdminApi());
  LoopbackClient gone = server.Join(1);
  std::uint64_t goneId = CallApi(server, "GET", "/api/v1/clients").body["clients"][0]["id"];
  gone.Close();
  server.Pass();
  LoopbackClient next = server.Join(1);
  AdminReply listed = CallApi(server, "GET", "/api/v1/clients");
  std::uint64_t nextId = listed.body["clients"][0]["id"];
  EXPECT_GT(nextId, goneId);
  EXPECT_EQ(listed.body["clients"][0]["slot"], 1);

  AdminReply late = CallApi(server, "POST", "/api/v1/kick", "{\"id\": " + std::to_string(goneId) + "}");
  EXPECT_EQ(late.status, 404) << late.text;
  EXPECT_TRUE(server.state.Slot(1).IsConnected()) << "nobody was kicked";
  AdminReply kicked = CallApi(server, "POST", "/api/v1/kick", "{\"id\": " + std::to_string(nextId) + "}");
  ASSERT_EQ(kicked.status, 200) << kicked.text;
  EXPECT_EQ(kicked.body["kicked"]["id"], nextId);
  EXPECT_EQ(kicked.body["kicked"]["slot"], 1);
  EXPECT_TRUE(next.WaitForClose());
}

// The operator decides whom to ban from this view: a player who has left
// shows the address it played from, not that of whoever took its slot.
TEST(AdminApi, SessionsShowTheAddressARemovedPlayerHad) {
  TestServer server(WithAdminApi(6, 3));
  const char* from[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
  std::vector<LoopbackClient> players(3);
  for (int slot = 0; slot < 3; ++slot) ASSERT_TRUE(players[slot].ConnectFrom(from[slot], server.SlotPort(slot)));
  server.Pass();
  ASSERT_FALSE(server.state.sessionList.IsEmpty());
  players[1].Close();
  server::RelayWhileWaiting(server.state, 20);
  LoopbackClient after;
  ASSERT_TRUE(after.ConnectFrom("127.0.0.9", server.SlotPort(1)));
  server.Pass();
  ASSERT_TRUE(server.state.Slot(1).IsConnected());

  AdminReply reply = CallApi(server, "GET", "/api/v1/sessions");
  ASSERT_EQ(reply.status, 200) << reply.head;
  const json& seats = reply.body["sessions"][0]["players"];
  EXPECT_EQ(seats[1]["active"], false);
  EXPECT_EQ(seats[1]["address"], "127.0.0.3");
  EXPECT_EQ(seats[2]["address"], "127.0.0.4");
}

struct FloodCase {
  const char* name;
  void (*flood)(TestServer& server);
};
PRINT_CASE_BY_NAME(FloodCase)

const FloodCase kFloods[] = {
    {"200 chat lines of 500 bytes above 0x7f",
     [](TestServer& server) {
       const std::string line(500, '\xe9');
       for (int i = 0; i < 200; ++i) server.plane.ChatCopied(*server.state.sessionList.Head(), 0, line.c_str());
     }},
    {"a banned client turned away 5000 times",
     [](TestServer& server) {
       for (int i = 0; i < 5000; ++i) server.plane.ClientRefused(4, 0x0A000009u, server::Refusal::Banned);
     }},
};

class ModerationEvents : public ::testing::TestWithParam<FloodCase> {};

// Kicks and bans are kept apart from what players and reconnects can flood.
TEST_P(ModerationEvents, OutliveAFlood) {
  TestServer server(WithAdminApi(6, 3));
  std::vector<LoopbackClient> players = FormSession(server, 3);
  ASSERT_EQ(CallApi(server, "POST", "/api/v1/bans", R"({"address": "10.0.0.9", "reason": "aimbot"})").status, 200);
  ASSERT_EQ(CallApi(server, "POST", "/api/v1/kick", R"({"slot": 2, "reason": "spam"})").status, 200);
  GetParam().flood(server);

  AdminReply moderation = CallApi(server, "GET", "/api/v1/events?kind=moderation");
  ASSERT_EQ(moderation.status, 200) << moderation.head;
  const json& kept = moderation.body["events"];
  ASSERT_GE(kept.size(), 2u) << moderation.text.substr(0, 400);
  EXPECT_EQ(kept[0]["type"], "ban");
  EXPECT_EQ(kept[1]["type"], "kick");
  for (const json& event : kept) EXPECT_NE(event["type"], "chat");
  // The status names the newest, for a page to know when to ask.
  std::uint64_t newest = CallApi(server, "GET", "/api/v1/status").body["moderation_last"];
  AdminReply last = CallApi(server, "GET", "/api/v1/events?kind=moderation&after=" + std::to_string(newest - 1));
  ASSERT_EQ(last.body["events"].size(), 1u);
  EXPECT_EQ(last.body["events"][0]["seq"], newest);
  // All the events, in their order, still hold them too.
  AdminReply all = CallApi(server, "GET", "/api/v1/events");
  int bans = 0;
  for (const json& event : all.body["events"]) bans += event["type"] == "ban" && event["seq"] == kept[0]["seq"] ? 1 : 0;
  EXPECT_EQ(bans, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModerationEvents, ::testing::ValuesIn(kFloods), testing_support::CaseName());

// The next number after the top of its range is no number: nothing follows it.
TEST(AdminApi, AnAfterAtTheTopOfItsRangeAnswersNothing) {
  TestServer server(WithAdminApi(6, 2));
  std::vector<LoopbackClient> players = FormSession(server, 2);
  ASSERT_EQ(CallApi(server, "POST", "/api/v1/kick", R"({"slot": 1})").status, 200);
  server.Pass();
  const std::string kTop = "18446744073709551615";
  for (const std::string& target : {"/api/v1/events?after=" + kTop, std::string("/api/v1/events?after=18446744073709551614"),
                                    "/api/v1/events?kind=moderation&after=" + kTop}) {
    AdminReply reply = CallApi(server, "GET", target);
    ASSERT_EQ(reply.status, 200) << target;
    EXPECT_EQ(reply.body["events"].size(), 0u) << target;
    EXPECT_EQ(reply.body["more"], false) << target;
  }
  AdminReply history = CallApi(server, "GET", "/api/v1/history?after=" + kTop, "", "");
  ASSERT_EQ(history.status, 200);
  EXPECT_EQ(history.body["samples"].size(), 0u);
  EXPECT_GE(CallApi(server, "GET", "/api/v1/events?after=0").body["events"].size(), 3u) << "formed, removed, kicked";
}

// A request without the right token is said once for its address, then
// counted in a line a minute, and always in the metrics.
TEST(AdminApi, RequestsWithoutTheTokenAreSaidFoldedAndCounted) {
  TestServer server(WithAdminApi());
  server.TakeConsole();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(CallApi(server, "GET", "/api/v1/clients", "", "not-the-token").status, 401);
  LoopbackClient other;
  ASSERT_TRUE(other.ConnectFrom("127.0.0.2", server.AdminPort()));
  ASSERT_TRUE(other.SendRaw("GET /api/v1/bans HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  std::optional<std::string> refused = testing_support::AwaitAnswer(server, other);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->substr(0, 25), "HTTP/1.0 401 Unauthorized");
  EXPECT_EQ(CallApi(server, "GET", "/api/v1/status", "", "").status, 200) << "open paths count nothing";
  EXPECT_EQ(server.TakeConsole(),
            "Admin API: refused a request from 127.0.0.1 without the right token.\n"
            "Admin API: refused a request from 127.0.0.2 without the right token.\n");
  AdminReply metrics = CallApi(server, "GET", "/metrics", "", "");
  EXPECT_NE(metrics.text.find("\npelvorin_admin_unauthorized_requests_total 4\n"), std::string::npos);

  server.Advance(60000);
  server.Pass();
  std::string console = server.TakeConsole();
  EXPECT_NE(console.find("Admin API: refused 2 more requests without the right token from 127.0.0.1 in the last "
                         "minute.\n"),
            std::string::npos)
      << console;
  EXPECT_EQ(console.find("127.0.0.2"), std::string::npos) << console;
}

// Two players who relay, to show that a misbehaving admin client holds nobody up.
class AdminSlowClient : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<TestServer>(WithAdminApi(6, 2));
    players = FormSession(*server, 2);
  }
  void ExpectRelay(const std::string& text) {
    ASSERT_TRUE(players[0].Send(text));
    server::RelayWhileWaiting(server->state, 10);
    EXPECT_EQ(players[1].ReceiveAll(30), Messages{text});
  }
  std::unique_ptr<TestServer> server;
  std::vector<LoopbackClient> players;
};

TEST_F(AdminSlowClient, ARequestInSingleBytesIsTakenWhole) {
  std::string body = R"({"slot": 1, "reason": "split"})";
  std::string request = "POST /api/v1/kick HTTP/1.1\r\nHost: localhost\r\n" + kBearer +
                        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body;
  LoopbackClient admin;
  ASSERT_TRUE(admin.Connect(server->AdminPort()));
  for (std::size_t i = 0; i < request.size(); ++i) {
    ASSERT_TRUE(admin.SendRaw(request.substr(i, 1)));
    server::RelayWhileWaiting(server->state, 2);
    if (i % 40 == 0) ExpectRelay("MSG" + std::to_string(i));
  }
  std::optional<std::string> answer;
  for (int round = 0; round < 100 && !answer; ++round) {
    server::RelayWhileWaiting(server->state, 5);
    answer = admin.ReadUntilEnd(5);
  }
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->substr(0, 15), "HTTP/1.0 200 OK");
  EXPECT_TRUE(players[1].WaitForClose());
}

TEST_F(AdminSlowClient, ABodyShorterThanItsLengthGetsA408AfterTheTimeLimit) {
  LoopbackClient admin;
  ASSERT_TRUE(admin.Connect(server->AdminPort()));
  ASSERT_TRUE(admin.SendRaw("POST /api/v1/kick HTTP/1.1\r\nHost: localhost\r\n" + kBearer +
                            "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"slot\": 1"));
  server::RelayWhileWaiting(server->state, 10);
  ExpectRelay("MSGwhile");
  server->Advance(http::Listener::kRequestTimeLimitMs + 1);
  server->Pass();
  std::optional<std::string> answer = admin.ReadUntilEnd(200);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->substr(0, 28), "HTTP/1.0 408 Request Timeout");
  EXPECT_NE(answer->find("{\"error\":"), std::string::npos);
  EXPECT_TRUE(server->state.Slot(1).IsConnected()) << "half a kick is no kick";
}

TEST_F(AdminSlowClient, AHugeBodyIsRefusedUnreadAndTheConnectionClosed) {
  LoopbackClient admin;
  ASSERT_TRUE(admin.Connect(server->AdminPort()));
  std::string head = "POST /api/v1/bans HTTP/1.1\r\nHost: localhost\r\n" + kBearer +
                     "Content-Type: application/json\r\nContent-Length: 10485760\r\n\r\n";
  // More than the port drains after its answer, far less than announced.
  ASSERT_TRUE(admin.SendRaw(head + R"({"address": "127.0.0.1", "reason": ")" + std::string(200000, 'r')));
  std::optional<std::string> answer;
  for (int round = 0; round < 200 && !answer; ++round) {
    server::RelayWhileWaiting(server->state, 5);
    answer = admin.ReadUntilEnd(5);
  }
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->substr(0, 30), "HTTP/1.0 413 Payload Too Large");
  EXPECT_TRUE(server->state.bans.Bans().empty());
  EXPECT_EQ(server->plane.port.ConnectionCount(), 0);
  ExpectRelay("MSGafter");
}

}  // namespace
