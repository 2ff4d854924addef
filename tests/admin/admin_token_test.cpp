#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "admin/AdminPlane.h"
#include "platform/Files.h"
#include "server/ServerState.h"
#include "support/TestNames.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// A folder of the test's own as the server's state folder, with no
// credential of the service manager in the way.
class TokenFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pelvorin-token-XXXXXX";
    folder = mkdtemp(pattern);
    ::setenv("STATE_DIRECTORY", folder.c_str(), 1);
    ::unsetenv("CREDENTIALS_DIRECTORY");
    tokenPath = folder + "/admin-token";
  }
  void TearDown() override {
    ::unsetenv("STATE_DIRECTORY");
    std::filesystem::remove_all(folder);
  }

  std::string folder;
  std::string tokenPath;
};

// One copy of the server with its plane, as far as the token goes: Prepare
// at start, before any port opens; its first pass once they are open.
struct Copy {
  explicit Copy(const std::string& tokenFile = "") {
    state.settings.METRICS_PORT = 7998;  // wanted; never opened here
    state.settings.ADMIN_TOKEN_FILE = tokenFile;
    console = std::tmpfile();
    state.console = console;
    state.consoleOutput = true;
  }
  ~Copy() {
    state.console = stdout;
    std::fclose(console);
  }
  bool Prepare() { return plane.Prepare(failure); }
  void Runs() { plane.PassEnded({}); }
  std::string Console() {
    std::fflush(console);
    std::rewind(console);
    std::string text;
    char buffer[1024];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, console)) > 0;) text.append(buffer, n);
    return text;
  }

  std::FILE* console = nullptr;
  server::ServerState state;
  admin::AdminPlane plane{server::ServerControl(state)};
  std::string failure;
};

const std::string kKept = "kept-token-0123456789abcdef";

TEST_F(TokenFolder, ANewTokenIsWrittenOnlyOnceTheServerRunsAndNeverOverTheFileOfAnother) {
  Copy first;
  Copy second;  // started by mistake beside the first, before either writes
  ASSERT_TRUE(first.Prepare()) << first.failure;
  ASSERT_TRUE(second.Prepare()) << second.failure;
  EXPECT_FALSE(std::filesystem::exists(tokenPath)) << "nothing is written before the ports are open";
  EXPECT_EQ(first.plane.token, "") << "no token answers before it is on disk";

  first.Runs();
  ASSERT_EQ(first.plane.token.size(), 64u);
  EXPECT_EQ(ReadFile(tokenPath), first.plane.token + "\n");
  EXPECT_EQ(ModeOf(tokenPath), 0600u);
  EXPECT_EQ(first.Console(), "The admin API's token is in " + tokenPath + ".\n");

  // The second found its ports taken and stopped: it never ran a pass. One
  // that runs all the same (another address) takes the first one's token.
  second.Runs();
  EXPECT_EQ(second.plane.token, first.plane.token);
  EXPECT_EQ(ReadFile(tokenPath), first.plane.token + "\n");

  // A later start reads the file and leaves it as it is.
  Copy again;
  ASSERT_TRUE(again.Prepare()) << again.failure;
  EXPECT_EQ(again.plane.token, first.plane.token);
  again.Runs();
  EXPECT_EQ(ReadFile(tokenPath), first.plane.token + "\n");
}

struct TokenFileCase {
  const char* name;
  bool named;  // ADMIN_TOKEN_FILE: names it; else admin-token in the state folder
  const char* text;
  mode_t mode;
  const char* said;  // a piece of the failure; empty: the token is taken
};
PRINT_CASE_BY_NAME(TokenFileCase)

const TokenFileCase kTokenFiles[] = {
    {"the server's own", false, "kept-token-0123456789abcdef\n", 0600, ""},
    {"readable by its group", true, "kept-token-0123456789abcdef\n", 0440, ""},
    {"readable by everybody", false, "kept-token-0123456789abcdef\n", 0644,
     ": other users may read it (mode 0644): make it readable by the server's user only (chmod 600 "},
    {"named, readable by everybody", true, "kept-token-0123456789abcdef\n", 0604, "other users may read it (mode 0604)"},
    {"changeable by everybody", false, "kept-token-0123456789abcdef\n", 0602, "(mode 0602)"},
    {"too short", false, "short\n", 0600, "shorter than 16 characters"},
};

class TokenFile : public TokenFolder, public ::testing::WithParamInterface<TokenFileCase> {};

// A token file that is there is the operator's: it is read and never written
// over, and refused, by its path, when others may read it.
TEST_P(TokenFile, IsTakenAsItIsOrRefusedWithItsPath) {
  const TokenFileCase& c = GetParam();
  std::string path = c.named ? folder + "/named-token" : tokenPath;
  WriteFile(path, c.text, c.mode);
  Copy copy(c.named ? path : "");
  bool taken = copy.Prepare();
  copy.Runs();
  if (c.said[0] == '\0') {
    ASSERT_TRUE(taken) << copy.failure;
    EXPECT_EQ(copy.plane.token, kKept);
  } else {
    ASSERT_FALSE(taken);
    EXPECT_NE(copy.failure.find(path), std::string::npos) << copy.failure;
    EXPECT_NE(copy.failure.find(c.said), std::string::npos) << copy.failure;
    EXPECT_EQ(copy.plane.token, "");
  }
  EXPECT_EQ(ReadFile(path), c.text) << "never written over";
  EXPECT_EQ(ModeOf(path), c.mode);
}

INSTANTIATE_TEST_SUITE_P(Cases, TokenFile, ::testing::ValuesIn(kTokenFiles), testing_support::CaseName());

// Whoever may write the state folder plants links where the server writes.
// Nothing the server writes goes through one.
struct PlantedCase {
  const char* name;
  const char* planted;  // the name of the link, beside the file written
  bool replaces;        // the file written replaces its old one (the ban file), or must be new (the token)
};
PRINT_CASE_BY_NAME(PlantedCase)

const PlantedCase kPlanted[] = {
    {"the old temporary name, for the ban file", "bans.txt.tmp", true},
    {"the file itself, for the ban file", "bans.txt", true},
    {"the old temporary name, for the token", "admin-token.tmp", false},
    {"the file itself, for the token", "admin-token", false},
};

class PlantedLink : public TokenFolder, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedLink, IsNeverFollowed) {
  const PlantedCase& c = GetParam();
  std::string victim = folder + "/victim";
  WriteFile(victim, "the attacker's own\n", 0644);
  ASSERT_EQ(::symlink(victim.c_str(), (folder + "/" + c.planted).c_str()), 0);
  std::string target = folder + (c.replaces ? "/bans.txt" : "/admin-token");
  std::string error;
  if (c.replaces) {
    ASSERT_TRUE(platform::WriteFileAtomically(target, "secret\n", error)) << error;
    EXPECT_EQ(ReadFile(target), "secret\n");
    EXPECT_EQ(ModeOf(target), 0600u) << "a file of its own, not the link";
  } else {
    platform::NewFile written = platform::WriteNewFile(target, "secret\n", error);
    bool linkAtTarget = std::string(c.planted) == "admin-token";
    EXPECT_EQ(written, linkAtTarget ? platform::NewFile::Exists : platform::NewFile::Written) << error;
  }
  EXPECT_EQ(ReadFile(victim), "the attacker's own\n");
  // Nothing is left beside the file but what was there.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) entries += entry.path() != victim ? 1 : 0;
  EXPECT_EQ(entries, std::string(c.planted) == target.substr(folder.size() + 1) ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedLink, ::testing::ValuesIn(kPlanted), testing_support::CaseName());

// A dangling link as the token file: the server writes no token through it,
// says so, and runs without one.
TEST_F(TokenFolder, ADanglingLinkAsTheTokenFileGetsNoToken) {
  std::string elsewhere = folder + "/not-yet";
  ASSERT_EQ(::symlink(elsewhere.c_str(), tokenPath.c_str()), 0);
  Copy copy;
  ASSERT_TRUE(copy.Prepare()) << copy.failure;
  copy.Runs();
  EXPECT_FALSE(std::filesystem::exists(elsewhere));
  EXPECT_EQ(copy.plane.token, "");
  EXPECT_NE(copy.Console().find("No admin API token ("), std::string::npos) << copy.Console();
}

}  // namespace
