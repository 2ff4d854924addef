#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "handover/HandOver.h"
#include "server/Arrivals.h"
#include "server/Drain.h"
#include "server/Log.h"
#include "support/AdminClient.h"
#include "support/LogRecords.h"
#include "support/PortHolder.h"
#include "support/TestNames.h"
#include "support/TestServer.h"

// Every record the server can write, walked scene by scene: each record is
// read in both its forms by the test's own readers, and the docs' table
// names every event.

namespace {

using server::LogEvent;
using server::LogField;
using server::LogFormat;
using server::NoticeLevel;
using testing_support::LoopbackClient;
using testing_support::PortHolder;
using testing_support::TestServer;

// 2030-01-31T18:00:00.125Z
constexpr double kWhen = 1896112800.125;

struct Record {
  std::string event;
  std::string logfmt;
  std::string json;
};
using Records = std::vector<Record>;

void Keep(Records& records, NoticeLevel level, LogEvent event, std::string_view message,
          const std::vector<LogField>& fields) {
  records.push_back({server::LogEventName(event),
                     server::FormatLogRecord(LogFormat::Logfmt, kWhen, level, event, message, fields),
                     server::FormatLogRecord(LogFormat::Json, kWhen, level, event, message, fields)});
}

// The log of the foreground mode on, every record kept as it is written.
void CatchRecords(server::ServerState& state, Records& records) {
  state.consoleOutput = false;
  state.log.TurnOn(LogFormat::Logfmt);
  state.notices.log = &state.log;
  state.log.tap = [&records](NoticeLevel level, LogEvent event, std::string_view message,
                             const std::vector<LogField>& fields) { Keep(records, level, event, message, fields); };
}

// A whole server in-process whose records are kept.
struct Walk {
  explicit Walk(Records& kept, settings::ServerSettings settings, const TestServer::BeforeOpen& more = {})
      : server(settings, TestServer::kStartTick, [&kept, more](server::ServerState& state) {
          CatchRecords(state, kept);
          if (more) more(state);
        }) {}

  server::ServerControl& control() { return server.plane.control; }

  TestServer server;
};

settings::ServerSettings Slots(int slots, int group = 10) {
  settings::ServerSettings settings;
  settings.NUM_OF_CLIENTS = slots;
  settings.CLIENTS_PER_GROUP = group;
  return settings;
}

void Refused(TestServer& server, const char* from, int slot) {
  LoopbackClient client;
  ASSERT_TRUE(client.ConnectFrom(from, server.SlotPort(slot)));
  server.Pass();
  EXPECT_TRUE(client.WaitForClose());
}

// Two clients of one session on slots `first` and `first` + 1.
void Session(TestServer& server, std::vector<LoopbackClient>& players, int first) {
  players.push_back(server.Join(first));
  players.push_back(server.Join(first + 1));
  players[players.size() - 2].ReceiveAll(50);
  players.back().ReceiveAll(50);
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Passes until the drain has stopped the server (bounded).
void PassUntilStopped(TestServer& server) {
  for (int i = 0; i < 50 && !server.state.stopEvent.IsSet(); ++i) {
    server::RelayWhileWaiting(server.state, 10);
    server.Pass();
  }
}

// An environment variable set for one scene.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* before = std::getenv(name)) saved_ = before;
    had_ = std::getenv(name) != nullptr;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) {
      ::setenv(name_, saved_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string saved_;
  bool had_ = false;
};

struct Scene {
  const char* name;
  std::vector<const char*> events;  // each written at least once
  std::function<void(Records&)> play;
};
PRINT_CASE_BY_NAME(Scene)

const Scene kScenes[] = {
    {"chat and prices, with a name beyond ASCII",
     {"chat", "price"},
     [](Records& kept) {
       settings::ServerSettings settings = Slots(2, 2);
       settings.OUTPUT_MESSAGES = 1;
       Walk walk(kept, settings);
       std::vector<LoopbackClient> players;
       Session(walk.server, players, 0);
       ASSERT_TRUE(players[0].Send("PNA \xc9ve \"the\" =best="));
       ASSERT_TRUE(players[0].Send("CHA good luck\tall"));
       ASSERT_TRUE(players[0].Send("WPD 1 2 3"));
       walk.server.Pass();
     }},
    {"refusals said once, then counted; a ban and its lifting",
     {"refused", "refused_more", "ban", "unban"},
     [](Records& kept) {
       settings::ServerSettings settings = Slots(4);
       settings.MAX_CLIENTS_PER_ADDRESS = 1;
       Walk walk(kept, settings);
       LoopbackClient held = walk.server.Join(0);
       Refused(walk.server, "127.0.0.1", 1);
       Refused(walk.server, "127.0.0.1", 2);
       bans::Ban ban;
       std::string error;
       ASSERT_TRUE(net::ParseAddressRange("127.0.0.2/32", ban.range, error)) << error;
       ban.reason = "cheats, \"twice\"";
       std::vector<server::KickedClient> kicked;
       ASSERT_TRUE(walk.control().Ban(ban, "test", kicked, error)) << error;
       Refused(walk.server, "127.0.0.2", 1);
       Refused(walk.server, "127.0.0.2", 2);
       for (int i = 0; i < 2; ++i) {
         held.Send("W");
         walk.server.Advance(30000);
         walk.server.Pass();
       }
       EXPECT_EQ(walk.control().Unban(ban.range, "test", error), server::UnbanResult::Lifted) << error;
     }},
    {"a kick, the monitor's PG and the reset port",
     {"kick", "monitor_pg", "reset"},
     [](Records& kept) {
       Walk walk(kept, Slots(3));
       LoopbackClient first = walk.server.Join(0);
       LoopbackClient second = walk.server.Join(1);
       walk.control().Kick(0, "flooding, \"again\"", "test");
       LoopbackClient monitor;
       ASSERT_TRUE(monitor.Connect(walk.server.MonitorPort()));
       walk.server.Pass();
       ASSERT_TRUE(monitor.Send("PG3"));
       walk.server.Pass(2);
       LoopbackClient reset;
       ASSERT_TRUE(reset.Connect(walk.server.ResetPort()));
       walk.server.Pass(2);
     }},
    {"requests without the right token, said once, then counted",
     {"admin_refused", "admin_refused_more"},
     [](Records& kept) {
       Walk walk(kept, testing_support::WithAdminApi());
       for (int i = 0; i < 3; ++i) {
         EXPECT_EQ(testing_support::CallApi(walk.server, "GET", "/api/v1/clients", "", "wrong").status, 401);
       }
       walk.server.Advance(60000);
       walk.server.Pass();
     }},
    {"a token made at start, and none where it cannot be written",
     {"admin_token", "admin_token_missing"},
     [](Records& kept) {
       char pattern[] = "/tmp/pelvorin-walk-XXXXXX";
       std::string folder = mkdtemp(pattern);
       for (const std::string& stateFolder : {folder, folder + "/missing"}) {
         ScopedEnv state("STATE_DIRECTORY", stateFolder);
         ::unsetenv("CREDENTIALS_DIRECTORY");
         server::ServerState server;
         admin::AdminPlane plane{server::ServerControl(server)};
         server.settings.METRICS_PORT = 7998;  // wanted; never opened here
         std::FILE* console = std::tmpfile();
         server.console = console;
         CatchRecords(server, kept);
         std::string failure;
         EXPECT_TRUE(plane.Prepare(failure)) << failure;
         plane.PassEnded({});
         server.console = stdout;
         std::fclose(console);
       }
       std::filesystem::remove_all(folder);
     }},
    {"ports that cannot listen, then listen again",
     {"port_retry", "port_back"},
     [](Records& kept) {
       std::unique_ptr<PortHolder> adminThief;
       Walk walk(kept, testing_support::WithAdminApi(2), [&adminThief](server::ServerState& state) {
         adminThief = std::make_unique<PortHolder>(state.settings.METRICS_PORT);
       });
       LoopbackClient client = walk.server.Join(1);
       auto slotThief = std::make_unique<PortHolder>(walk.server.SlotPort(1));
       client.Close();
       walk.server.Pass();
       walk.server.Advance(1000);
       walk.server.Pass();
       adminThief.reset();
       slotThief.reset();
       walk.server.Advance(1000);
       walk.server.Pass();
     }},
    {"a reload with a warning and a key that needs a restart, then a file that does not read",
     {"reload", "reload_warning", "reload_needs_restart", "reload_refused"},
     [](Records& kept) {
       Walk walk(kept, Slots(3));
       const std::string cfg = walk.server.Folder() + "/server.cfg";
       WriteFile(cfg, "NUM_OF_CLIENTS: 5\nCLIENTS_PER_GROUP: 10\nGATHER_TIME: 5000\nSLEEP_TIME: 20\nBAN_FILE: " +
                          walk.server.state.settings.BAN_FILE + "\nEND\nJUNK\n");
       walk.control().Reload("test");
       WriteFile(cfg, "GATHER_TIME: soon\n");
       walk.control().Reload("test");
       // Lists are lists: a collector reads the changed keys without parsing a text.
       auto reload = std::find_if(kept.begin(), kept.end(), [](const Record& r) { return r.event == "reload"; });
       ASSERT_NE(reload, kept.end());
       nlohmann::json json = nlohmann::json::parse(reload->json);
       EXPECT_EQ(json["changed"], nlohmann::json({"GATHER_TIME", "SLEEP_TIME"})) << reload->json;
       EXPECT_EQ(json["needs_restart"], nlohmann::json({"NUM_OF_CLIENTS"})) << reload->json;
       EXPECT_NE(reload->logfmt.find(" changed=GATHER_TIME,SLEEP_TIME needs_restart=NUM_OF_CLIENTS "),
                 std::string::npos)
           << reload->logfmt;
     }},
    {"a stop that drains two sessions to their end",
     {"drain", "drain_unchanged", "draining", "drained"},
     [](Records& kept) {
       settings::ServerSettings settings = Slots(4, 2);
       settings.DRAIN_SECONDS = 60;
       Walk walk(kept, settings);
       ASSERT_TRUE(walk.server.state.stopEvent.Create());
       std::vector<LoopbackClient> players;
       Session(walk.server, players, 0);
       Session(walk.server, players, 2);
       server::AskedToStop(walk.server.state, "SIGTERM");
       server::AskedToStop(walk.server.state, "SIGTERM");
       players[0].Close();
       walk.server.Pass(2);
       players[2].Close();
       PassUntilStopped(walk.server);
     }},
    {"a drain whose grace is over",
     {"drain", "drain_over"},
     [](Records& kept) {
       Walk walk(kept, Slots(2, 2));
       ASSERT_TRUE(walk.server.state.stopEvent.Create());
       std::vector<LoopbackClient> players;
       Session(walk.server, players, 0);
       walk.control().Drain(1, "test");
       walk.server.Advance(1000);
       PassUntilStopped(walk.server);
     }},
    {"hand-overs asked for that cannot happen",
     {"hand_over_asked", "hand_over_failed"},
     [](Records& kept) {
       Walk walk(kept, Slots(2, 2));
       std::string why;
       ASSERT_TRUE(walk.control().AskForHandOver("test", why)) << why;
       // This test's process noted no program to start.
       handover::HandOverNow(walk.server.state);
       // Asked for while a drain runs.
       walk.control().Drain(-1, "test");
       walk.server.state.handOverAskedBy = "SIGUSR2";
       EXPECT_FALSE(server::HandOverAsked(walk.server.state));
     }},
    {"sends without io_uring",
     {"io_backend"},
     [](Records& kept) {
       ScopedEnv backend("PELVORIN_IO_BACKEND", "uring");
       Walk walk(kept, Slots(1));
     }},
    {"a log too slow for its records",
     {"log_dropped"},
     [](Records& kept) {
       // Written by the console's thread, past the log itself.
       std::string logfmt = server::LogDroppedNote(LogFormat::Logfmt)(2, 7);
       std::string json = server::LogDroppedNote(LogFormat::Json)(2, 7);
       kept.push_back({"log_dropped", logfmt.substr(0, logfmt.size() - 1), json.substr(0, json.size() - 1)});
     }},
};

// Written only by a whole process, at its start and stop, or as it hands
// over (tests/executable/foreground_test.cpp reads the first four in both
// forms; the foreground mode, the one with a log, has no hand-over yet).
const std::set<std::string> kWrittenByAWholeProcess = {"start",     "stop",          "start_failed",
                                                       "settings",  "hand_over",     "hand_over_done"};

class LogWalk : public testing::TestWithParam<Scene> {};

TEST_P(LogWalk, EveryRecordReadsTheSameInBothForms) {
  const Scene& scene = GetParam();
  Records kept;
  scene.play(kept);
  std::set<std::string> written;
  for (const Record& record : kept) {
    written.insert(record.event);
    EXPECT_EQ(testing_support::CompareForms(record.logfmt, record.json), "") << record.logfmt << "\n" << record.json;
  }
  for (const char* event : scene.events) EXPECT_EQ(written.count(event), 1u) << "no " << event << " record";
}

INSTANTIATE_TEST_SUITE_P(Scenes, LogWalk, testing::ValuesIn(kScenes), testing_support::CaseName());

// The names in the first column of docs/log-events.md's table of events.
std::set<std::string> NamesInTheDocs() {
  std::ifstream docs(std::string(PELVORIN_SOURCE_DIR) + "/docs/log-events.md");
  EXPECT_TRUE(docs.is_open());
  std::set<std::string> names;
  // A row begins "| `name` |", the name in lower case and underscores.
  const std::string opening = "| `";
  for (std::string line; std::getline(docs, line);) {
    if (line.rfind(opening, 0) != 0) continue;
    std::size_t end = line.find("` |", opening.size());
    if (end == std::string::npos || end == opening.size()) continue;
    std::string name = line.substr(opening.size(), end - opening.size());
    if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string::npos) names.insert(name);
  }
  return names;
}

TEST(LogEvents, EveryEventIsWalkedAndListedInTheDocs) {
  std::set<std::string> walked = kWrittenByAWholeProcess;
  for (const Scene& scene : kScenes) walked.insert(scene.events.begin(), scene.events.end());
  EXPECT_EQ(walked, testing_support::LogEventNames()) << "a scene above must write each event";
  EXPECT_EQ(NamesInTheDocs(), testing_support::LogEventNames()) << "docs/log-events.md lists every event, once";
}

}  // namespace
