#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/PortHolder.h"
#include "support/ServerProcess.h"
#include "support/TestNames.h"

namespace {

using testing_support::PortHolder;
using testing_support::ServerProcess;

// -check, as an operator runs it before a restart and the unit before a start.
// "@" stands for the folder of the program.
struct CheckCase {
  const char* name;
  const char* serverCfg;
  std::vector<int> heldPorts;
  int exitStatus;
  std::vector<const char*> lines;  // each a whole line of the output, in order
  const char* bansFile = nullptr;  // bans.txt beside the program, when given
  mode_t folderMode = 0;           // the program's folder, when given
};
PRINT_CASE_BY_NAME(CheckCase)

const CheckCase kChecks[] = {
    {"a good file with free ports",
     "NUM_OF_CLIENTS: 3\nMETRICS_PORT: 9100\nEND\n",
     {},
     0,
     {"server.cfg: @/server.cfg", "  NUM_OF_CLIENTS: 3", "  CLIENTS_PER_GROUP: 4 (default)", "  METRICS_PORT: 9100",
      "  LISTEN_ADDRESS: every address (default)", "  BAN_FILE: @/bans.txt (default)", "  DRAIN_SECONDS: 0 (default)",
      "Ports: 6 of 6 can be opened (client slots 8001 to 8003, monitor 7999, reset 8000, metrics and admin 9100).",
      "Ban file: @/bans.txt, none yet.",
      "Check passed: the server can start with these settings."}},
    {"a warning alone passes",
     "NUM_OF_CLIENTS: 2\nEND\nCLIENTS_PER_GROUP: 3\n",
     {},
     0,
     {"Warning: @/server.cfg:3: text after END is not read (\"CLIENTS_PER_GROUP:\" and what follows): put the "
      "settings before END.",
      "Check passed: the server can start with these settings."}},
    {"a bad file",
     "NUM_OF_CLIENTS: 3\nCLIENTS_PER_GROUP: four\n",
     {},
     1,
     {"server.cfg: @/server.cfg", "Error: @/server.cfg:2: CLIENTS_PER_GROUP: needs a whole number, not \"four\".",
      "Check failed: see the lines above."}},
    {"every error and warning of a file",
     "NUM_OF_CLIENT: 3\nCLIENTS_PER_GROUP: four\n# the pause\nSLEEP_TIME: 5\nEND\nDRAIN_SECONDS: 60\n",
     {},
     1,
     {"Error: @/server.cfg:1: unknown key \"NUM_OF_CLIENT:\": did you mean NUM_OF_CLIENTS:?",
      "Error: @/server.cfg:2: CLIENTS_PER_GROUP: needs a whole number, not \"four\".",
      "Error: @/server.cfg:3: \"#\" is not a key: server.cfg has no comments.",
      "Warning: @/server.cfg:6: text after END is not read (\"DRAIN_SECONDS:\" and what follows): put the settings "
      "before END.",
      "Check failed: see the lines above."}},
    {"a token file that cannot be read",
     "NUM_OF_CLIENTS: 3\nMETRICS_PORT: 9100\nADMIN_TOKEN_FILE: /nonexistent/admin-token\nEND\n",
     {},
     1,
     {"The admin token file cannot be used: ADMIN_TOKEN_FILE /nonexistent/admin-token: No such file or directory",
      "Check failed: see the lines above."}},
    {"a taken port",
     "NUM_OF_CLIENTS: 3\nEND\n",
     {8002},
     1,
     {"Port 8002 (client slot 1) cannot be opened: Address already in use.",
      "Ports: 4 of 5 can be opened (client slots 8001 to 8003, monitor 7999, reset 8000).",
      "Check failed: see the lines above."}},
    {"the metrics port on a slot's port",
     "NUM_OF_CLIENTS: 3\nMETRICS_PORT: 8002\nEND\n",
     {},
     1,
     {"Port 8002 (metrics and admin) cannot be opened: Address already in use.", "Check failed: see the lines above."}},
    {"an address the slots cannot listen on",
     "NUM_OF_CLIENTS: 3\nLISTEN_ADDRESS: game.example\nEND\n",
     {},
     1,
     {"LISTEN_ADDRESS: game.example is not an IPv4 address such as 192.0.2.10.", "Check failed: see the lines above."}},
    {"a ban file that cannot be read",
     "NUM_OF_CLIENTS: 3\nEND\n",
     {},
     1,
     {"The ban file cannot be read: @/bans.txt:2: \"nevermore\" is neither \"never\" nor a UTC time such as "
      "2030-01-31T18:00:00Z",
      "Check failed: see the lines above."},
     "203.0.113.7 never\n203.0.113.8 nevermore\n"},
    {"an admin token beside the program",
     "NUM_OF_CLIENTS: 3\nMETRICS_PORT: 9100\nEND\n",
     {},
     0,
     {"Admin token file: @/admin-token, none yet: the server makes one once its ports are open.",
      "Check passed: the server can start with these settings."}},
    {"a state folder that others may change",
     "NUM_OF_CLIENTS: 3\nMETRICS_PORT: 9100\nEND\n",
     {},
     1,
     {"The state folder @: its group or other users may change it (mode 0770): chmod go-w @; whoever may change it "
      "may change what the server keeps there.",
      "Check failed: see the lines above."},
     nullptr,
     0770},
};

class StartCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(StartCheck, SaysWhatItFoundAndExitsZeroOrOne) {
  const CheckCase& c = GetParam();
  std::vector<std::unique_ptr<PortHolder>> held;
  for (int port : c.heldPorts) {
    held.push_back(std::make_unique<PortHolder>(port));
    ASSERT_TRUE(held.back()->Holds()) << port;
  }
  ServerProcess check(c.serverCfg);
  if (c.folderMode != 0) {
    ASSERT_EQ(::chmod(check.Folder().c_str(), c.folderMode), 0);
  }
  if (c.bansFile != nullptr) {
    std::FILE* bans = std::fopen((check.Folder() + "/bans.txt").c_str(), "w");
    ASSERT_NE(bans, nullptr);
    std::fputs(c.bansFile, bans);
    std::fclose(bans);
  }
  ASSERT_TRUE(check.Start({"-check"}));
  EXPECT_EQ(check.WaitForExit(), c.exitStatus) << check.Output();
  std::string output = "\n" + check.Output();
  std::size_t at = 0;
  for (const char* line : c.lines) {
    std::string whole;
    for (const char* p = line; *p != '\0'; ++p) whole += *p == '@' ? check.Folder() : std::string(1, *p);
    at = output.find("\n" + whole + "\n", at);
    ASSERT_NE(at, std::string::npos) << "no line \"" << whole << "\" in order in:\n" << check.Output();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StartCheck, testing::ValuesIn(kChecks), testing_support::CaseName());

TEST(VersionOption, PrintsTheProjectsVersion) {
  ServerProcess server("END\n");
  ASSERT_TRUE(server.Start({"-VERSION"}));
  EXPECT_EQ(server.WaitForExit(), 0);
  EXPECT_EQ(server.Output(), "pelvorin-server " PELVORIN_VERSION "\n");
}

}  // namespace
