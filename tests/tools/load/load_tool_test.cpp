#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <optional>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackClient.h"
#include "support/ServerProcess.h"

namespace {

using testing_support::LoopbackClient;
using testing_support::ServerProcess;

struct ToolRun {
  int status = -1;
  std::string output;  // standard output and error together
  std::string json;    // the last line that is a JSON object
};

ToolRun RunTool(const std::string& arguments) {
  ToolRun run;
  std::string command = std::string(PELVORIN_LOAD_EXE) + " " + arguments + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    run.output += line;
    if (line[0] == '{') run.json = line;
  }
  int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The number after "key": in the JSON line; nothing when it is absent or null.
std::optional<double> Field(const std::string& json, const std::string& key) {
  size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return std::nullopt;
  const char* value = json.c_str() + at + key.size() + 3;
  char* end = nullptr;
  double number = std::strtod(value, &end);
  if (end == value) return std::nullopt;
  return number;
}

TEST(LoadTool, RelaysEveryMessageOfTwoSessionsOfFourAndMeasuresTheServer) {
  ServerProcess server("NUM_OF_CLIENTS: 8\nCLIENTS_PER_GROUP: 4\nEND\n");
  ASSERT_TRUE(server.Start({"-debug"}));
  ASSERT_TRUE(server.WaitForOutput("TOTAL CLIENTS: 0"));
  ToolRun run = RunTool("--players 8 --group 4 --rate 20 --duration 2 --idle-seconds 0.5 --server-pid " +
                        std::to_string(server.Pid()));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(Field(run.json, "sessions"), 2);
  double sent = Field(run.json, "sent").value_or(0);
  EXPECT_GT(sent, 200);
  EXPECT_EQ(Field(run.json, "deliveries"), sent * 3);
  for (const char* zero : {"lost", "corrupted", "misrouted", "out_of_order", "unexpected", "disconnected"}) {
    EXPECT_EQ(Field(run.json, zero), 0) << zero;
  }
  EXPECT_GT(Field(run.json, "latency_max_ms").value_or(0), 0);
  EXPECT_GT(Field(run.json, "server_peak_rss_kib").value_or(0), 0);
  EXPECT_GT(Field(run.json, "server_cpu_us_per_delivery").value_or(0), 0);
  EXPECT_TRUE(Field(run.json, "server_idle_cpu_percent").has_value());
}

// Two threads, each ramping its own session in turn: the sums and the
// server's figures cover both, whether the players send spread or in turns,
// and the capacity mode reports the last step that held.
TEST(LoadTool, ThreadsAddUpTheirSessionsAndTheCapacityModeReportsItsSteps) {
  ServerProcess server("NUM_OF_CLIENTS: 16\nCLIENTS_PER_GROUP: 4\nEND\n");
  ASSERT_TRUE(server.Start({"-debug"}));
  ASSERT_TRUE(server.WaitForOutput("TOTAL CLIENTS: 0"));
  std::string pid = std::to_string(server.Pid());
  ToolRun run = RunTool("--players 8 --group 4 --rate 20 --duration 2 --spread --threads 2 --idle-seconds 0 --server-pid " + pid);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(Field(run.json, "sessions"), 2);
  double sent = Field(run.json, "sent").value_or(0);
  EXPECT_GT(sent, 200);
  EXPECT_EQ(Field(run.json, "deliveries"), sent * 3);
  EXPECT_EQ(Field(run.json, "lost"), 0);
  EXPECT_GT(Field(run.json, "server_cpu_us_per_delivery").value_or(0), 0);

  run = RunTool("--players 8 --group 4 --first-slot 8 --capacity --rate 20 --step-factor 2 --max-rate 40 "
                "--step-seconds 1 --p99-bound-ms 1000 --threads 2 --idle-seconds 0 --server-pid " + pid);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(Field(run.json, "capacity_rate"), 40) << run.json;
  EXPECT_GT(Field(run.json, "capacity_deliveries_per_s").value_or(0), 8 * 40 * 3 * 0.9);
  EXPECT_GT(Field(run.json, "capacity_server_cpu_percent").value_or(0), 0);
  EXPECT_NE(run.output.find("capacity: "), std::string::npos) << run.output;
}

TEST(LoadTool, SaysSoWhenTheServerFormsOtherSessionsThanAsked) {
  ServerProcess server("NUM_OF_CLIENTS: 8\nCLIENTS_PER_GROUP: 6\nEND\n");
  ASSERT_TRUE(server.Start({"-debug"}));
  ASSERT_TRUE(server.WaitForOutput("TOTAL CLIENTS: 0"));
  // Four others wait in the lobby: the tool's two players make a session of six.
  std::vector<LoopbackClient> others(4);
  for (int slot = 0; slot < 4; ++slot) ASSERT_TRUE(others[slot].Connect(8001 + slot));
  ToolRun joined = RunTool("--first-slot 4 --players 2 --group 2 --duration 1 --ramp-timeout 5");
  EXPECT_EQ(joined.status, 2);
  EXPECT_NE(joined.output.find("formed a session of 6 players where 2 were wanted"), std::string::npos)
      << joined.output;

  // Now the lobby is empty and two players are too few to form a session.
  ToolRun waited = RunTool("--first-slot 6 --players 2 --group 2 --duration 1 --ramp-timeout 1");
  EXPECT_EQ(waited.status, 2);
  EXPECT_NE(waited.output.find("CLIENTS_PER_GROUP is probably above 2"), std::string::npos) << waited.output;
  EXPECT_EQ(Field(waited.json, "sessions"), 0);
}

// A per-address limit below the players: the tool names it, not the group size.
TEST(LoadTool, NamesTheServersRefusalAsTheCause) {
  ServerProcess server("NUM_OF_CLIENTS: 8\nCLIENTS_PER_GROUP: 2\nMAX_CLIENTS_PER_ADDRESS: 2\nEND\n");
  ASSERT_TRUE(server.Start({"-debug"}));
  ASSERT_TRUE(server.WaitForOutput("TOTAL CLIENTS: 0"));
  ToolRun run;
  std::atomic<bool> done = false;
  std::thread tool([&] {
    run = RunTool("--players 4 --group 2 --duration 1 --ramp-timeout 2");
    done = true;
  });
  while (!done) server.WaitForOutput("\x01 never printed", 100);  // it prints a refusal line each pass
  tool.join();
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.output.find("and closed it at once, before any message, "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("it refuses this address (MAX_CLIENTS_PER_ADDRESS below the 4 players"), std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("CLIENTS_PER_GROUP is probably"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("reset port"), std::string::npos) << run.output;
}

// The reset port cuts the waiting players all at once.
TEST(LoadTool, NamesTheResetPortWhenEveryPlayerIsCutAtOnce) {
  ServerProcess server("NUM_OF_CLIENTS: 4\nCLIENTS_PER_GROUP: 3\nEND\n");
  ASSERT_TRUE(server.Start({"-debug"}));
  ASSERT_TRUE(server.WaitForOutput("TOTAL CLIENTS: 0"));
  ToolRun run;
  std::atomic<bool> done = false;
  std::thread tool([&] {
    run = RunTool("--players 2 --group 2 --duration 1 --ramp-timeout 3");
    done = true;
  });
  // Two waiting players get their countdown; then the reset.
  bool waiting = server.WaitForOutput("NUM GATHERING: 2 \n", 3000);
  LoopbackClient reset;
  if (waiting) server.WaitForOutput("\x01 never printed", 300);
  EXPECT_TRUE(waiting && reset.Connect(8000));
  while (!done) server.WaitForOutput("\x01 never printed", 100);
  tool.join();
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.output.find("2 players were cut at once (someone used the reset port, or the server stopped)"),
            std::string::npos)
      << run.output;
}

TEST(LoadTool, ChaosLeavesTheCheckedSessionsWholeAndTheServerAsItWas) {
  ServerProcess server("NUM_OF_CLIENTS: 24\nCLIENTS_PER_GROUP: 4\nGATHER_TIME: 2000\nEND\n");
  ASSERT_TRUE(server.Start({"-debug"}));
  ASSERT_TRUE(server.WaitForOutput("TOTAL CLIENTS: 0"));
  // The kinds the server lets go of at once: the silent ones, and those that
  // may leave a message unfinished, hold their slot up to the 45 s idle limit.
  std::string arguments =
      "--chaos --players 8 --group 4 --rate 10 --duration 4 --chaos-slots 16 --chaos-rate 20 "
      "--chaos-kinds vanish,reset,stall,rules --settle 15 "
      "--idle-seconds 0 --server-pid " + std::to_string(server.Pid());
  ToolRun run;
  std::atomic<bool> done = false;
  std::thread tool([&] {
    run = RunTool(arguments);
    done = true;
  });
  // The server prints on every pass: read it, or it blocks on a full pipe.
  while (!done) server.WaitForOutput("\x01 never printed", 100);
  tool.join();
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_GT(Field(run.json, "deliveries").value_or(0), 0);
  EXPECT_GT(Field(run.json, "hostile_connections").value_or(0), 10);
  EXPECT_EQ(Field(run.json, "server_fds_end"), Field(run.json, "server_fds_baseline"));
  // 16 hostile slots, the monitor and the reset port.
  EXPECT_EQ(Field(run.json, "server_listening_end"), 18);
  EXPECT_NE(run.json.find("\"probe_ok\":true"), std::string::npos) << run.json;
  // The CPU figures are those of sending and draining (4 s and at most 2 s),
  // not of the settle that follows, whose CPU is told apart.
  EXPECT_LE(Field(run.json, "traffic_s").value_or(99), 4 + 2 + 1) << run.json;
  EXPECT_GT(Field(run.json, "settle_s").value_or(0), 0) << run.json;
  EXPECT_TRUE(Field(run.json, "server_settle_cpu_us").has_value()) << run.json;
}

}  // namespace
