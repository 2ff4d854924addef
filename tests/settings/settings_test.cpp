#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/System.h"
#include "settings/Settings.h"
#include "support/ServiceTestSupport.h"
#include "support/TestNames.h"

namespace {

struct SettingsCase {
  const char* name;
  const char* file;  // nullptr: no file at all
  settings::SettingsResult result;
  settings::ServerSettings expected;
  const char* console;
};
PRINT_CASE_BY_NAME(SettingsCase)


settings::ServerSettings With(int clients, int group, int gather, int sleep, int output) {
  settings::ServerSettings s;
  s.NUM_OF_CLIENTS = clients;
  s.CLIENTS_PER_GROUP = group;
  s.GATHER_TIME = gather;
  s.SLEEP_TIME = sleep;
  s.OUTPUT_MESSAGES = output;
  return s;
}

const settings::ServerSettings kBuiltIn = With(10, 4, 90000, 0, 1);
using R = settings::SettingsResult;

const std::string kLongWord(300, 'x');
const std::string kLongWordFile = "CLIENTS_PER_GROUP: 3 " + kLongWord + " END";
const std::string kLongWordText = "Invalid field: " + std::string(127, 'x');

const SettingsCase kCases[] = {
    {"missing file", nullptr, R::Missing, kBuiltIn, "You need a server.cfg file to operate Pelvorin Server...\n\n"},
    {"empty file", "", R::Loaded, kBuiltIn, ""},
    {"white space only", " \n\t\r\n ", R::Loaded, kBuiltIn, ""},
    {"END only", "END", R::Loaded, kBuiltIn, ""},
    {"all keys, one per line",
     "NUM_OF_CLIENTS: 20\nCLIENTS_PER_GROUP: 3\nGATHER_TIME: 5000\nSLEEP_TIME: 10\nOUTPUT_MESSAGES: 0\nEND\n",
     R::Loaded, With(20, 3, 5000, 10, 0), ""},
    {"key and value on separate lines, any order", "GATHER_TIME:\n\n  -7\nNUM_OF_CLIENTS:\t+2", R::Loaded,
     With(2, 4, -7, 0, 1), ""},
    {"a repeated key: the last value wins", "CLIENTS_PER_GROUP: 2 CLIENTS_PER_GROUP: 6 END", R::Loaded,
     With(10, 6, 90000, 0, 1), ""},
    {"text after END is never read", "SLEEP_TIME: 5 END garbage: \x01\x02 NUM_OF_CLIENTS: 3", R::Loaded,
     With(10, 4, 90000, 5, 1), ""},
    {"key without colon", "NUM_OF_CLIENTS 5", R::InvalidField, kBuiltIn, "Invalid field: NUM_OF_CLIENTS"},
    {"key in lower case", "num_of_clients: 5", R::InvalidField, kBuiltIn, "Invalid field: num_of_clients:"},
    {"key glued to its value", "NUM_OF_CLIENTS:5", R::InvalidField, kBuiltIn, "Invalid field: NUM_OF_CLIENTS:5"},
    {"letters behind the digits are the next key", "CLIENTS_PER_GROUP: 12abc END", R::InvalidField,
     With(10, 12, 90000, 0, 1), "Invalid field: abc"},
    {"a key followed by a word keeps its value", "GATHER_TIME: END", R::Loaded, kBuiltIn, ""},
    {"a sign without digits is read again as a word", "GATHER_TIME: -x", R::InvalidField, kBuiltIn,
     "Invalid field: -x"},
    {"a key at the very end", "CLIENTS_PER_GROUP: 5 SLEEP_TIME:", R::Loaded, With(10, 5, 90000, 0, 1), ""},
    {"a comment is an invalid key", "# settings\nEND", R::InvalidField, kBuiltIn, "Invalid field: #"},
    {"a word longer than the buffer", kLongWordFile.c_str(), R::InvalidField, With(10, 3, 90000, 0, 1),
     kLongWordText.c_str()},
    {"values beyond 32 bits saturate", "GATHER_TIME: 99999999999 CLIENTS_PER_GROUP: -99999999999", R::Loaded,
     With(10, INT32_MIN, INT32_MAX, 0, 1), ""},
    {"more than 1000 slots", "NUM_OF_CLIENTS: 5000", R::Loaded, With(1000, 4, 90000, 0, 1),
     "NUM_OF_CLIENTS 5000 is more than 1000: using 1000 client slots.\n"},
    {"a negative pause is no pause", "SLEEP_TIME: -1", R::Loaded, kBuiltIn, ""},
    {"a limit of client slots per address", "MAX_CLIENTS_PER_ADDRESS: 3 END", R::Loaded,
     [] {
       settings::ServerSettings s = kBuiltIn;
       s.MAX_CLIENTS_PER_ADDRESS = 3;
       return s;
     }(),
     ""},
    {"a metrics port", "METRICS_PORT: 9100 END", R::Loaded,
     [] {
       settings::ServerSettings s = kBuiltIn;
       s.METRICS_PORT = 9100;
       return s;
     }(),
     ""},
    {"a send queue limit", "SEND_QUEUE_LIMIT: 65536 END", R::Loaded,
     [] {
       settings::ServerSettings s = kBuiltIn;
       s.SEND_QUEUE_LIMIT = 65536;
       return s;
     }(),
     ""},
};

class SettingsFile : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsFile, LoadsOrRefuses) {
  const SettingsCase& c = GetParam();
  char path[] = "/tmp/pelvorin-settings-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  if (c.file) {
    std::FILE* f = std::fopen(path, "w");
    std::fputs(c.file, f);
    std::fclose(f);
  } else {
    std::remove(path);
  }
  std::FILE* console = std::tmpfile();
  settings::ServerSettings settings;
  EXPECT_EQ(settings::LoadSettings(settings, path, console), c.result);
  std::rewind(console);
  char text[512] = {};
  text[std::fread(text, 1, sizeof text - 1, console)] = '\0';
  std::fclose(console);
  std::remove(path);

  EXPECT_STREQ(text, c.console);
  EXPECT_EQ(settings.NUM_OF_CLIENTS, c.expected.NUM_OF_CLIENTS);
  EXPECT_EQ(settings.CLIENTS_PER_GROUP, c.expected.CLIENTS_PER_GROUP);
  EXPECT_EQ(settings.GATHER_TIME, c.expected.GATHER_TIME);
  EXPECT_EQ(settings.SLEEP_TIME, c.expected.SLEEP_TIME);
  EXPECT_EQ(settings.OUTPUT_MESSAGES, c.expected.OUTPUT_MESSAGES);
  EXPECT_EQ(settings.MAX_CLIENTS_PER_ADDRESS, c.expected.MAX_CLIENTS_PER_ADDRESS);
  EXPECT_EQ(settings.METRICS_PORT, c.expected.METRICS_PORT);
  EXPECT_EQ(settings.SEND_QUEUE_LIMIT, c.expected.SEND_QUEUE_LIMIT);
  EXPECT_EQ(settings.basePort, 8001);
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsFile, ::testing::ValuesIn(kCases), testing_support::CaseName());

// What a person is told beside the standard-output texts. "@" in a text
// stands for the file's full path; failure and warnings are compared from
// their start (a list of keys grows with the table).
struct NotesCase {
  const char* name;
  const char* file;  // nullptr: no file; "->": a link to a file that does not exist
  int failureLine;
  const char* failure;
  std::vector<const char*> warnings;
};
PRINT_CASE_BY_NAME(NotesCase)

const NotesCase kNotes[] = {
    {"a good file says nothing", "NUM_OF_CLIENTS: 4\nCLIENTS_PER_GROUP: 12\nMETRICS_PORT: 65535\nEND\n", 0, "", {}},
    {"no file", nullptr, 0, "@: cannot be read: No such file or directory. The server reads server.cfg from", {}},
    {"a link to no file", "->", 0,
     "@ (a link to /nonexistent/pelvorin/server.cfg): cannot be read: No such file or directory.", {}},
    {"a mistyped key", "NUM_OF_CLIENT: 10\nEND", 1, "@:1: unknown key \"NUM_OF_CLIENT:\": did you mean NUM_OF_CLIENTS:?",
     {}},
    {"a key without its colon", "\nSLEEP_TIME 5", 2, "@:2: unknown key \"SLEEP_TIME\": did you mean SLEEP_TIME:?", {}},
    {"a key in lower case", "CLIENTS_PER_GROUP: 4\nnum_of_clients: 3", 2,
     "@:2: unknown key \"num_of_clients:\": keys are case-sensitive, write NUM_OF_CLIENTS:.", {}},
    {"an unknown key lists the keys", "NUM_OF_CLIENTS: 4\nPORT: 9000\n", 2,
     "@:2: unknown key \"PORT:\". The keys are NUM_OF_CLIENTS: CLIENTS_PER_GROUP: GATHER_TIME: SLEEP_TIME: "
     "OUTPUT_MESSAGES: MAX_CLIENTS_PER_ADDRESS: METRICS_PORT:",
     {}},
    {"a value that is no number", "NUM_OF_CLIENTS: ten\nEND", 1,
     "@:1: NUM_OF_CLIENTS: needs a whole number, not \"ten\".", {}},
    {"a value on a later line that is no number", "GATHER_TIME:\n\nsoon", 3,
     "@:3: GATHER_TIME: needs a whole number, not \"soon\".", {}},
    {"letters glued to a value", "CLIENTS_PER_GROUP: 12abc END", 1,
     "@:1: \"abc\" follows the value of CLIENTS_PER_GROUP: (12) without white space; a value is a whole number.", {}},
    {"a key glued to its value", "NUM_OF_CLIENTS:5", 1,
     "@:1: \"NUM_OF_CLIENTS:5\" is a key glued to its value: write NUM_OF_CLIENTS: 5, with white space between.", {}},
    {"a comment", "# slots\nNUM_OF_CLIENTS: 5", 1, "@:1: \"#\" is not a key: server.cfg has no comments.", {}},
    {"a line appended after END", "SLEEP_TIME: 5\nEND\n\nMETRICS_PORT: 9100\nMORE: 1\n", 0, "",
     {"@:4: text after END is not read (\"METRICS_PORT:\" and what follows): put the settings before END."}},
    {"a key without a value", "GATHER_TIME: END", 0, "", {"@:1: GATHER_TIME: has no value after it: it keeps 90000."}},
    {"a key without a value at the end", "SLEEP_TIME: 3\nCLIENTS_PER_GROUP:", 0, "",
     {"@:2: CLIENTS_PER_GROUP: has no value after it: it keeps 4."}},
    {"sessions of none", "CLIENTS_PER_GROUP: 0", 0, "", {"@:1: CLIENTS_PER_GROUP: 0 is below 1: an empty session"}},
    {"sessions of one", "\nCLIENTS_PER_GROUP: 1", 0, "", {"@:2: CLIENTS_PER_GROUP: 1: every client forms a session"}},
    {"sessions above twelve", "CLIENTS_PER_GROUP: 13", 0, "",
     {"@:1: CLIENTS_PER_GROUP: 13 is above 12, the most a session holds: sessions form only when GATHER_TIME"}},
    {"the last of two values is judged", "CLIENTS_PER_GROUP: 50\nCLIENTS_PER_GROUP: 0", 0, "",
     {"@:2: CLIENTS_PER_GROUP: 0 is below 1"}},
    {"no client slot", "NUM_OF_CLIENTS: 0", 0, "", {"@:1: NUM_OF_CLIENTS: 0 opens no client slot"}},
    {"a metrics port beyond the ports", "METRICS_PORT: 65536", 0, "",
     {"@:1: METRICS_PORT: 65536 is not a port (1 to 65535): the server runs without metrics."}},
    {"a metrics port on a slot's port", "NUM_OF_CLIENTS: 3\nMETRICS_PORT: 8003", 0, "",
     {"@:2: METRICS_PORT: 8003 is the port of client slot 2: the metrics port cannot open"}},
    {"a metrics port on the reset port", "METRICS_PORT: 8000", 0, "", {"@:1: METRICS_PORT: 8000 is the reset port"}},
    {"the port named by the key that set it", "METRICS_PORT: 9100\nADMIN_PORT: 8000", 0, "",
     {"@:2: ADMIN_PORT: 8000 is the reset port"}},
    {"a metrics port above the slots", "NUM_OF_CLIENTS: 3\nMETRICS_PORT: 8004", 0, "", {}},
    {"a negative drain", "DRAIN_SECONDS: -5", 0, "", {"@:1: DRAIN_SECONDS: -5 is below 0: it counts as 0"}},
    {"a drain of more than a week", "DRAIN_SECONDS: 700000", 0, "",
     {"@:1: DRAIN_SECONDS: 700000 is more than a week: a stop lets the games play on for 604800 seconds at most."}},
};

std::string WithPath(const char* text, const std::string& path) {
  std::string filled;
  for (const char* c = text; *c != '\0'; ++c) filled += *c == '@' ? path : std::string(1, *c);
  return filled;
}

class SettingsNotesTest : public ::testing::TestWithParam<NotesCase> {};

// Read as the server reads it: "server.cfg" in the working folder.
TEST_P(SettingsNotesTest, SayWhereAndWhat) {
  const NotesCase& c = GetParam();
  testing_support::TempFolder folder;
  ASSERT_EQ(chdir(folder.Path().c_str()), 0);
  if (c.file != nullptr && std::string(c.file) == "->") {
    ASSERT_EQ(symlink("/nonexistent/pelvorin/server.cfg", "server.cfg"), 0);
  } else if (c.file != nullptr) {
    testing_support::WriteWholeFile("server.cfg", c.file);
  }
  settings::ServerSettings settings;
  settings::SettingsFailure failure;
  settings::SettingsNotes notes;
  settings::SettingsResult result = settings::LoadSettings(settings, "server.cfg", nullptr, &failure, &notes);
  std::string path = folder / "server.cfg";

  EXPECT_EQ(notes.path, path);
  EXPECT_EQ(result == settings::SettingsResult::Loaded, c.failure[0] == '\0');
  EXPECT_EQ(notes.failure.rfind(WithPath(c.failure, path), 0), 0u) << notes.failure;
  if (result != settings::SettingsResult::Loaded) {
    EXPECT_EQ(failure.line, c.failureLine);
  }
  ASSERT_EQ(notes.warnings.size(), c.warnings.size());
  for (std::size_t i = 0; i < c.warnings.size(); ++i) {
    EXPECT_EQ(notes.warnings[i].rfind(WithPath(c.warnings[i], path), 0), 0u) << notes.warnings[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsNotesTest, ::testing::ValuesIn(kNotes), testing_support::CaseName());

// One look at a file finds every mistake: after one, the reading goes on at
// the next line, and the rest of that line is taken as part of it.
TEST(Settings, EveryErrorIsNotedAndTheReadingGoesOnAtTheNextLine) {
  testing_support::TempFolder folder;
  std::string path = folder / "server.cfg";
  testing_support::WriteWholeFile(path, "PORT: 9000\nGATHER_TIME: 500\n# a comment of words\nSLEEP_TIME: soon\n"
                                        "CLIENTS_PER_GROUP: 3\nEND\n");
  settings::ServerSettings settings;
  settings::SettingsNotes notes;
  EXPECT_EQ(settings::LoadSettings(settings, path.c_str(), nullptr, nullptr, &notes),
            settings::SettingsResult::InvalidField);
  ASSERT_EQ(notes.errors.size(), 3u);
  EXPECT_EQ(notes.errors[0].rfind(path + ":1: unknown key \"PORT:\"", 0), 0u) << notes.errors[0];
  EXPECT_EQ(notes.errors[1].rfind(path + ":3: \"#\" is not a key", 0), 0u) << notes.errors[1];
  EXPECT_EQ(notes.errors[2].rfind(path + ":4: SLEEP_TIME: needs a whole number", 0), 0u) << notes.errors[2];
  EXPECT_EQ(notes.failure, notes.errors[0]);
  EXPECT_EQ(settings.CLIENTS_PER_GROUP, 3);
  EXPECT_EQ(notes.keyLines[1], 5);  // CLIENTS_PER_GROUP:, the table's second key
  EXPECT_EQ(notes.keyLines[0], 0);  // NUM_OF_CLIENTS: keeps its built-in value
}

TEST(Settings, NothingIsPrintedOutsideConsoleMode) {
  settings::ServerSettings settings;
  EXPECT_EQ(settings::LoadSettings(settings, "/nonexistent/server.cfg", nullptr), settings::SettingsResult::Missing);
}

TEST(Settings, WorkingFolderBecomesTheExecutablesFolder) {
  char exe[512] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  std::string folder(exe);
  folder.resize(folder.rfind('/'));
  ASSERT_EQ(chdir("/"), 0);
  settings::ChangeToExecutableFolder();
  char cwd[512] = {};
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd), folder);
}

TEST(Settings, AnExecutablePathThatDoesNotFitIsAFailureNotACutPath) {
  char exe[512] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  std::uint32_t length = static_cast<std::uint32_t>(std::strlen(exe));
  char buffer[512];
  EXPECT_EQ(platform::GetModuleFileNameA(buffer, length + 1), length);
  EXPECT_STREQ(buffer, exe);
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(platform::GetModuleFileNameA(buffer, length), 0u);
  EXPECT_STREQ(buffer, "");
}

}  // namespace
