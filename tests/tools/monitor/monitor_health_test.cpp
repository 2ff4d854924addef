#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/ServiceTestSupport.h"
#include "support/StandInPort.h"
#include "support/TestServer.h"
#include "support/ToolProcess.h"

#ifndef PELVORIN_MONITOR_EXE
#define PELVORIN_MONITOR_EXE ""
#endif

namespace {

using testing_support::StandInPeer;
using testing_support::StandInPort;
using testing_support::TempFolder;
using testing_support::TestServer;
using testing_support::ToolProcess;

// `pelvorin-monitor health` as an orchestrator's probe runs it, against a
// whole server in-process: the test runs passes until the tool has ended.
class MonitorHealth : public testing::Test {
 protected:
  void SetUp() override {
    if (std::string(PELVORIN_MONITOR_EXE).empty()) GTEST_SKIP() << "pelvorin-monitor is not built";
  }

  // server.cfg with `text`; the tool reads it from the path given.
  std::string Settings(const std::string& text) {
    std::string path = folder_ / "server.cfg";
    testing_support::WriteWholeFile(path, text);
    return path;
  }

  int Health(std::vector<std::string> arguments, const std::function<void()>& pass = [] {}) {
    arguments.insert(arguments.begin(), "health");
    tool_ = std::make_unique<ToolProcess>(PELVORIN_MONITOR_EXE);
    EXPECT_TRUE(tool_->Start(arguments));
    for (int i = 0; i < 500; ++i) {
      pass();
      int status = tool_->WaitForExit(10);
      if (status != -1) return status;
    }
    return -1;
  }

  // The one line an unhealthy probe gives, for the orchestrator's events.
  void ExpectOneLineWhy(const std::string& why) {
    EXPECT_EQ(tool_->Output(), "");
    EXPECT_EQ(tool_->Errors().find("pelvorin-monitor: unhealthy: "), 0u) << tool_->Errors();
    EXPECT_NE(tool_->Errors().find(why), std::string::npos) << tool_->Errors();
    EXPECT_EQ(tool_->Errors().find('\n'), tool_->Errors().size() - 1) << tool_->Errors();
  }

  TempFolder folder_;
  std::unique_ptr<ToolProcess> tool_;
};

TEST_F(MonitorHealth, AServerThatAnswersItsMetricsPortIsHealthy) {
  settings::ServerSettings settings;
  settings.METRICS_PORT = 1;  // a free port of the test server's
  TestServer server(settings);
  std::string port = std::to_string(server.AdminPort());
  std::string cfg = Settings("NUM_OF_CLIENTS: 2\nMETRICS_PORT: " + port + "\nEND\nMETRICS_PORT: 1\n");
  EXPECT_EQ(Health({cfg}, [&] { server.Pass(); }), 0) << tool_->Errors();
  EXPECT_EQ(tool_->Output(), "healthy: 127.0.0.1:" + port + " answers GET /api/v1/status\n");
  EXPECT_EQ(tool_->Errors(), "");
}

// Without a metrics port the monitor port's status line tells.
TEST_F(MonitorHealth, WithoutAMetricsPortTheMonitorPortsStatusLineTells) {
  TestServer server;
  std::string port = std::to_string(server.MonitorPort());
  EXPECT_EQ(Health({Settings("SLEEP_TIME: 0\nEND\n"), "--port", port}, [&] { server.Pass(); }), 0)
      << tool_->Errors();
  EXPECT_EQ(tool_->Output(), "healthy: 127.0.0.1:" + port + " sends its status line\n");
}

TEST_F(MonitorHealth, AStoppedServerIsUnhealthy) {
  int refusing = StandInPort::RefusingPort();
  std::string withMetrics = Settings("METRICS_PORT: " + std::to_string(refusing) + "\nEND\n");
  EXPECT_EQ(Health({withMetrics}), 1);
  ExpectOneLineWhy("cannot connect to 127.0.0.1:" + std::to_string(refusing) + " (ADMIN_PORT or METRICS_PORT in " + withMetrics);

  EXPECT_EQ(Health({Settings("END\n"), "--port", std::to_string(refusing)}), 1);
  ExpectOneLineWhy("another monitor connected");
}

TEST_F(MonitorHealth, AnAnswerThatIsNotOkIsUnhealthy) {
  struct Case {
    const char* name;
    std::function<void(StandInPeer&)> script;
    const char* why;
  };
  const Case cases[] = {
      {"an HTTP error", [](StandInPeer& peer) { peer.Send("HTTP/1.0 503 Service Unavailable\r\n\r\n"); },
       "answers GET /api/v1/status with \"HTTP/1.0 503 Service Unavailable\""},
      {"not HTTP", [](StandInPeer& peer) { peer.Send("CLIENTS: 0   SESSIONS: 0   GATHERED: 0"); },
       "answers GET /api/v1/status with \"CLIENTS: 0"},
      {"silence", [](StandInPeer& peer) { peer.WaitForClose(3000); }, "sent no answer to GET /api/v1/status within 2 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInPort metrics;
    metrics.Serve(c.script);
    EXPECT_EQ(Health({Settings("METRICS_PORT: " + std::to_string(metrics.Port()) + "\nEND\n")}), 1);
    ExpectOneLineWhy(c.why);
  }
}

TEST_F(MonitorHealth, ASettingsFileNamedButMissingIsUnhealthy) {
  std::string missing = folder_ / "nowhere.cfg";
  EXPECT_EQ(Health({missing}), 1);
  ExpectOneLineWhy("cannot read " + missing);
}

}  // namespace
