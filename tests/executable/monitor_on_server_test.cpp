#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "support/ServerProcess.h"
#include "support/ToolProcess.h"

#ifndef PELVORIN_MONITOR_EXE
#define PELVORIN_MONITOR_EXE ""
#endif

namespace {

using testing_support::ServerProcess;
using testing_support::ToolProcess;

TEST(MonitorToolOnTheServer, ShowsTheStatusAndChangesThePlayersPerSession) {
  if (std::string(PELVORIN_MONITOR_EXE).empty()) GTEST_SKIP() << "pelvorin-monitor is not built";
  ServerProcess server("END\n");
  ASSERT_TRUE(server.Start({"-debug"}));
  ASSERT_TRUE(server.WaitForOutput("POSSIBILE: 4 \n"));

  ToolProcess watch(PELVORIN_MONITOR_EXE);
  ASSERT_TRUE(watch.Start({}));
  EXPECT_TRUE(watch.WaitForOutput(" CLIENTS: 0   SESSIONS: 0   GATHERED: 0\n")) << watch.Errors();
  watch.Signal(SIGINT);
  EXPECT_EQ(watch.WaitForExit(), 0);

  // Right after the watch: the server's monitor port must be free again.
  ToolProcess pg(PELVORIN_MONITOR_EXE);
  ASSERT_TRUE(pg.Start({"pg", "6"}));
  EXPECT_EQ(pg.WaitForExit(), 0) << pg.Errors();
  EXPECT_EQ(pg.Output(), "num set to: 6\n");
  EXPECT_TRUE(server.WaitForOutput("POSSIBILE: 6 \n"));

  server.Signal(SIGINT);
  EXPECT_EQ(server.WaitForExit(), 0);
}

}  // namespace
