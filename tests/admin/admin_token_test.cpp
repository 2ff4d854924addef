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
#include "platform/OpenedFile.h"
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

// Another user's account, for files that another user owns: made with chown,
// which only root may do.
constexpr uid_t kOtherUser = 65534;

bool MayMakeFilesOfOthers() { return ::geteuid() == 0; }

// A piece of the expected failure: "{other}" stands for the other user.
std::string WithOtherUser(std::string text) {
  std::size_t at = text.find("{other}");
  if (at != std::string::npos) text.replace(at, 7, platform::UserText(kOtherUser));
  return text;
}

enum class Owner { Server, Another };
enum class Link { None, OfTheServer, OfAnother };

struct TokenFileCase {
  const char* name;
  bool named;  // ADMIN_TOKEN_FILE: names it; else admin-token in the state folder
  const char* text;
  mode_t mode;
  const char* said;  // a piece of the failure; empty: the token is taken
  Owner owner = Owner::Server;
  Link link = Link::None;  // the path is a link to the file
};
PRINT_CASE_BY_NAME(TokenFileCase)

const TokenFileCase kTokenFiles[] = {
    {"the server's own", false, "kept-token-0123456789abcdef\n", 0600, ""},
    {"readable by its group", true, "kept-token-0123456789abcdef\n", 0440, ""},
    {"readable by everybody", false, "kept-token-0123456789abcdef\n", 0644,
     ": other users may read it (mode 0644): make it readable by the server's user only (chmod 600 "},
    {"named, readable by everybody", true, "kept-token-0123456789abcdef\n", 0604, "other users may read it (mode 0604)"},
    {"changeable by everybody", false, "kept-token-0123456789abcdef\n", 0602, "(mode 0602)"},
    {"changeable by its group", true, "kept-token-0123456789abcdef\n", 0620,
     ": its group or other users may change it (mode 0620)"},
    {"too short", false, "short\n", 0600, "shorter than 16 characters"},
    {"named, of another user", true, "kept-token-0123456789abcdef\n", 0600, " belongs to {other}, not to ",
     Owner::Another},
    {"of another user, in the state folder", false, "kept-token-0123456789abcdef\n", 0600,
     " belongs to {other}, not to ", Owner::Another},
    {"a link to a file of another user", false, "kept-token-0123456789abcdef\n", 0600,
     ") belongs to {other}, not to ", Owner::Another, Link::OfTheServer},
    {"named, a link of another user", true, "kept-token-0123456789abcdef\n", 0600,
     " made by {other}, not by ", Owner::Server, Link::OfAnother},
    {"named, a link of the server's user, as a mounted secret is", true, "kept-token-0123456789abcdef\n", 0440, "",
     Owner::Server, Link::OfTheServer},
};

class TokenFile : public TokenFolder, public ::testing::WithParamInterface<TokenFileCase> {};

// A token file that is there is the operator's: it is read and never written
// over, and refused, by its path, when another user owns it, may change it
// or may read it, or when it is a link somebody else made.
TEST_P(TokenFile, IsTakenAsItIsOrRefusedWithItsPath) {
  const TokenFileCase& c = GetParam();
  if ((c.owner == Owner::Another || c.link == Link::OfAnother) && !MayMakeFilesOfOthers()) {
    GTEST_SKIP() << "a file of another user is made with chown, which needs root";
  }
  std::string path = c.named ? folder + "/named-token" : tokenPath;
  std::string file = c.link == Link::None ? path : folder + "/the-token-itself";
  WriteFile(file, c.text, c.mode);
  if (c.owner == Owner::Another) {
    ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherUser), 0);
  }
  if (c.link != Link::None) {
    ASSERT_EQ(::symlink(file.c_str(), path.c_str()), 0);
  }
  if (c.link == Link::OfAnother) {
    ASSERT_EQ(::lchown(path.c_str(), kOtherUser, kOtherUser), 0);
  }
  Copy copy(c.named ? path : "");
  bool taken = copy.Prepare();
  copy.Runs();
  if (c.said[0] == '\0') {
    ASSERT_TRUE(taken) << copy.failure;
    EXPECT_EQ(copy.plane.token, kKept);
  } else {
    ASSERT_FALSE(taken);
    EXPECT_NE(copy.failure.find(path), std::string::npos) << copy.failure;
    EXPECT_NE(copy.failure.find(WithOtherUser(c.said)), std::string::npos) << copy.failure;
    EXPECT_EQ(copy.plane.token, "");
  }
  EXPECT_EQ(ReadFile(file), c.text) << "never written over";
  EXPECT_EQ(ModeOf(file), c.mode);
}

INSTANTIATE_TEST_SUITE_P(Cases, TokenFile, ::testing::ValuesIn(kTokenFiles), testing_support::CaseName());

// The state folder holds the token the server made: a folder that another
// user owns or may change is refused, with its owner; one that systemd's
// own link leads to is the server's.
struct StateFolderCase {
  const char* name;
  mode_t mode;
  const char* said;  // a piece of the failure; empty: the folder is taken
  Owner owner = Owner::Server;
  Link link = Link::None;  // STATE_DIRECTORY names a link to it
};
PRINT_CASE_BY_NAME(StateFolderCase)

const StateFolderCase kStateFolders[] = {
    {"the server's own", 0700, ""},
    {"readable by everybody", 0755, ""},
    {"changeable by its group", 0770, ": its group or other users may change it (mode 0770): chmod go-w "},
    {"of another user", 0700, " belongs to {other}, not to ", Owner::Another},
    {"a link of the server's user, as systemd's dynamic user has", 0700, "", Owner::Server, Link::OfTheServer},
    {"a link of another user", 0700, " made by {other}, not by ", Owner::Server, Link::OfAnother},
};

class StateFolder : public TokenFolder, public ::testing::WithParamInterface<StateFolderCase> {};

TEST_P(StateFolder, HoldsAMadeTokenOnlyWhenItIsTheServersOwn) {
  const StateFolderCase& c = GetParam();
  if ((c.owner == Owner::Another || c.link == Link::OfAnother) && !MayMakeFilesOfOthers()) {
    GTEST_SKIP() << "a folder of another user is made with chown, which needs root";
  }
  std::string state = folder + "/state";
  ASSERT_EQ(::mkdir(state.c_str(), c.mode), 0);
  ASSERT_EQ(::chmod(state.c_str(), c.mode), 0);
  if (c.owner == Owner::Another) {
    ASSERT_EQ(::chown(state.c_str(), kOtherUser, kOtherUser), 0);
  }
  std::string named = state;
  if (c.link != Link::None) {
    named = folder + "/state-link";
    ASSERT_EQ(::symlink(state.c_str(), named.c_str()), 0);
    if (c.link == Link::OfAnother) {
      ASSERT_EQ(::lchown(named.c_str(), kOtherUser, kOtherUser), 0);
    }
  }
  ::setenv("STATE_DIRECTORY", named.c_str(), 1);
  Copy copy;
  bool taken = copy.Prepare();
  copy.Runs();
  if (c.said[0] == '\0') {
    ASSERT_TRUE(taken) << copy.failure;
    EXPECT_EQ(copy.plane.token.size(), 64u);
    EXPECT_EQ(ReadFile(state + "/admin-token"), copy.plane.token + "\n");
  } else {
    ASSERT_FALSE(taken);
    EXPECT_EQ(copy.failure.rfind("The state folder " + named, 0), 0u) << copy.failure;
    EXPECT_NE(copy.failure.find(WithOtherUser(c.said)), std::string::npos) << copy.failure;
    EXPECT_FALSE(std::filesystem::exists(state + "/admin-token"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StateFolder, ::testing::ValuesIn(kStateFolders), testing_support::CaseName());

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

// A dangling link as the token file is named as a link, whether it is there
// at start or planted before the made token is written: never "no random
// source", and nothing is written where it leads.
TEST_F(TokenFolder, ADanglingLinkAsTheTokenFileIsNamedAsALink) {
  std::string elsewhere = folder + "/not-yet";
  const std::string said = tokenPath + " is a link to " + elsewhere + ", which does not exist";
  ASSERT_EQ(::symlink(elsewhere.c_str(), tokenPath.c_str()), 0);
  Copy atStart;
  EXPECT_FALSE(atStart.Prepare());
  EXPECT_NE(atStart.failure.find(said), std::string::npos) << atStart.failure;

  ASSERT_EQ(::unlink(tokenPath.c_str()), 0);
  Copy planted;
  ASSERT_TRUE(planted.Prepare()) << planted.failure;
  ASSERT_EQ(::symlink(elsewhere.c_str(), tokenPath.c_str()), 0);
  planted.Runs();
  EXPECT_EQ(planted.plane.token, "");
  EXPECT_EQ(planted.Console(), "No admin API token (" + said + "): the admin port answers only /metrics and /api/v1/status.\n");
  EXPECT_FALSE(std::filesystem::exists(elsewhere));
}

}  // namespace
