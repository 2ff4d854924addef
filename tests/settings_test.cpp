#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/System.h"
#include "server/Settings.h"
#include "support/TestNames.h"

namespace {

struct SettingsCase {
  const char* name;
  const char* file;  // nullptr: no file at all
  server::SettingsResult result;
  server::ServerSettings expected;
  const char* console;
};
PRINT_CASE_BY_NAME(SettingsCase)


server::ServerSettings With(int clients, int group, int gather, int sleep, int output) {
  server::ServerSettings s;
  s.NUM_OF_CLIENTS = clients;
  s.CLIENTS_PER_GROUP = group;
  s.GATHER_TIME = gather;
  s.SLEEP_TIME = sleep;
  s.OUTPUT_MESSAGES = output;
  return s;
}

const server::ServerSettings kBuiltIn = With(10, 4, 90000, 0, 1);
using R = server::SettingsResult;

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
       server::ServerSettings s = kBuiltIn;
       s.MAX_CLIENTS_PER_ADDRESS = 3;
       return s;
     }(),
     ""},
    {"a metrics port", "METRICS_PORT: 9100 END", R::Loaded,
     [] {
       server::ServerSettings s = kBuiltIn;
       s.METRICS_PORT = 9100;
       return s;
     }(),
     ""},
    {"a send queue limit", "SEND_QUEUE_LIMIT: 65536 END", R::Loaded,
     [] {
       server::ServerSettings s = kBuiltIn;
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
  server::ServerSettings settings;
  EXPECT_EQ(server::LoadSettings(settings, path, console), c.result);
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

TEST(Settings, NothingIsPrintedOutsideConsoleMode) {
  server::ServerSettings settings;
  EXPECT_EQ(server::LoadSettings(settings, "/nonexistent/server.cfg", nullptr), server::SettingsResult::Missing);
}

TEST(Settings, WorkingFolderBecomesTheExecutablesFolder) {
  char exe[512] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  std::string folder(exe);
  folder.resize(folder.rfind('/'));
  ASSERT_EQ(chdir("/"), 0);
  server::ChangeToExecutableFolder();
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
