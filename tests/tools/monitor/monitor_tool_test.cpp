#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/OpenedFile.h"
#include "support/Squatter.h"
#include "support/StandInPort.h"
#include "support/ToolProcess.h"

#ifndef PELVORIN_MONITOR_EXE
#define PELVORIN_MONITOR_EXE ""
#endif

namespace {

using testing_support::StandInPeer;
using testing_support::StandInPort;
using testing_support::ToolProcess;
using Arguments = std::vector<std::string>;

constexpr const char* kIdle = "CLIENTS: 0   SESSIONS: 0   GATHERED: 0";
constexpr const char* kOneWaits = "CLIENTS: 1   SESSIONS: 0   GATHERED: 1";
// What players may type: an escape sequence, a bell, a quote, a backslash,
// a byte above 0x7F.
const std::string kChat = std::string("bob: hi\x1b[2J\x07 \"x\" \\ \xff") + "!";

class MonitorTool : public testing::Test {
 protected:
  void SetUp() override {
    if (std::string(PELVORIN_MONITOR_EXE).empty()) GTEST_SKIP() << "pelvorin-monitor is not built";
  }

  std::unique_ptr<ToolProcess> Run(Arguments arguments, int port) {
    arguments.push_back("--port");
    arguments.push_back(std::to_string(port));
    auto tool = std::make_unique<ToolProcess>(PELVORIN_MONITOR_EXE);
    EXPECT_TRUE(tool->Start(arguments));
    return tool;
  }
};

// Status lines as a server sends them, a change, a chat copy before the
// status of its pass, then the same status until the tool goes away.
void BusyServer(StandInPeer& peer) {
  for (int i = 0; i < 3; ++i) peer.Send(kIdle);
  for (int i = 0; i < 3; ++i) peer.Send(kOneWaits);
  peer.Send(kChat);
  peer.Send("end: of script");
  for (int i = 0; i < 250 && peer.Send(kOneWaits); ++i) usleep(20000);
}

// Whether text has the shape, where '9' stands for any digit and '+' for a sign.
bool Shaped(std::string_view text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool fits = shape[i] == '9'   ? text[i] >= '0' && text[i] <= '9'
                : shape[i] == '+' ? text[i] == '+' || text[i] == '-'
                                  : text[i] == shape[i];
    if (!fits) return false;
  }
  return true;
}

// The JSON line with its time replaced by "T", once the time is seen to be
// a local ISO 8601 time.
std::string WithoutTime(const std::string& line) {
  const std::string key = "\"time\":\"";
  size_t start = line.find(key);
  if (start == std::string::npos) return line;
  start += key.size();
  size_t end = line.find('"', start);
  EXPECT_TRUE(Shaped(line.substr(start, end - start), "9999-99-99T99:99:99+99:99")) << line;
  return line.substr(0, start) + "T" + line.substr(end);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

TEST_F(MonitorTool, WatchWithoutATerminalPrintsOneLinePerChangeAndEscapesChat) {
  StandInPort server;
  server.Serve(BusyServer);
  auto tool = Run({}, server.Port());
  ASSERT_TRUE(tool->WaitForOutput("end: of script\n")) << tool->Output() << tool->Errors();
  tool->Signal(SIGINT);
  EXPECT_EQ(tool->WaitForExit(), 0);
  std::vector<std::string> lines = Lines(tool->Output());
  const std::vector<std::string> expected = {
      kIdle, kOneWaits, "bob: hi\\x1b[2J\\x07 \"x\" \\\\ \\xff!", "end: of script"};
  ASSERT_EQ(lines.size(), expected.size()) << tool->Output();
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(Shaped(lines[i].substr(0, 9), "99:99:99 ")) << lines[i];
    EXPECT_EQ(lines[i].substr(9), expected[i]);
  }
  EXPECT_EQ(tool->Errors(), "");
}

TEST_F(MonitorTool, WatchJsonGivesOneObjectPerStatusChangeAndChatLine) {
  StandInPort server;
  server.Serve(BusyServer);
  auto tool = Run({"--json"}, server.Port());
  ASSERT_TRUE(tool->WaitForOutput("\"of script\"}\n")) << tool->Output() << tool->Errors();
  tool->Signal(SIGINT);
  EXPECT_EQ(tool->WaitForExit(), 0);
  std::vector<std::string> lines = Lines(tool->Output());
  ASSERT_EQ(lines.size(), 4u) << tool->Output();
  EXPECT_EQ(WithoutTime(lines[0]), R"({"type":"status","time":"T","clients":0,"sessions":0,"gathered":0})");
  EXPECT_EQ(WithoutTime(lines[1]), R"({"type":"status","time":"T","clients":1,"sessions":0,"gathered":1})");
  const std::string text = R"(hi\u001b[2J\u0007 \"x\" \\ \u00ff!)";
  EXPECT_EQ(WithoutTime(lines[2]),
            R"({"type":"chat","time":"T","line":"bob: )" + text + R"(","name":"bob","text":")" + text +
                "\"}");
  EXPECT_EQ(WithoutTime(lines[3]),
            R"({"type":"chat","time":"T","line":"end: of script","name":"end","text":"of script"})");
  EXPECT_EQ(lines[2].find_first_of("\x1b\x07\xff"), std::string::npos);
}

TEST_F(MonitorTool, PgSendsTheCommandAndPrintsTheReplyAmongStatusLines) {
  for (const char* number : {"6", "-3"}) {
    SCOPED_TRACE(number);
    StandInPort server;
    std::string received;
    server.Serve([&](StandInPeer& peer) {
      peer.Send(kIdle);
      received = peer.Receive(3000).value_or("(nothing)");
      peer.Send(kIdle);
      peer.Send("num set to: ");
      peer.Send(received.substr(2));
      peer.Send(kIdle);
      peer.WaitForClose(3000);
    });
    auto tool = Run({"pg", number, "--force"}, server.Port());
    EXPECT_EQ(tool->WaitForExit(), 0) << tool->Errors();
    server.Join();
    EXPECT_EQ(received, std::string("PG") + number);
    EXPECT_EQ(tool->Output(), std::string("num set to: ") + number + "\n");
  }
}

TEST_F(MonitorTool, PgWithoutAReplyFailsAfterTwoSeconds) {
  StandInPort server;
  server.Serve([](StandInPeer& peer) {
    for (int i = 0; i < 200 && peer.Send(kIdle); ++i) usleep(20000);
  });
  auto tool = Run({"pg", "6"}, server.Port());
  EXPECT_EQ(tool->WaitForExit(4000), 1);
  EXPECT_NE(tool->Errors().find("did not answer PG6 within 2 s"), std::string::npos) << tool->Errors();
  EXPECT_EQ(tool->Output(), "");
}

struct ResetCase {
  const char* reply;  // nullptr: the server closes without a word
  int exitStatus;
  const char* output;
  const char* error;
};

TEST_F(MonitorTool, ResetWithYesSucceedsOnlyWhenTheServerConfirms) {
  const ResetCase cases[] = {
      {"RESET SUCCESSFUL", 0, "RESET SUCCESSFUL\n", ""},
      {nullptr, 1, "", "closed the connection without \"RESET SUCCESSFUL\""},
  };
  for (const ResetCase& c : cases) {
    SCOPED_TRACE(c.output);
    StandInPort server;
    server.Serve([&](StandInPeer& peer) {
      if (c.reply != nullptr) peer.Send(c.reply);
    });
    auto tool = Run({"reset", "--yes"}, server.Port());
    EXPECT_EQ(tool->WaitForExit(), c.exitStatus);
    EXPECT_EQ(tool->Output(), c.output);
    EXPECT_NE(tool->Errors().find(c.error), std::string::npos) << tool->Errors();
  }
}

TEST_F(MonitorTool, ResetWithoutATerminalOrYesRefusesAndDoesNotConnect) {
  StandInPort server;
  auto tool = Run({"reset"}, server.Port());
  EXPECT_EQ(tool->WaitForExit(), 2);
  EXPECT_NE(tool->Errors().find("--yes"), std::string::npos) << tool->Errors();
  EXPECT_FALSE(server.ConnectionWaiting());
}

TEST_F(MonitorTool, ARefusedConnectionNamesItsLikelyCauses) {
  struct Case {
    Arguments arguments;
    bool mentionsAnotherMonitor;
  };
  const Case cases[] = {{{"watch"}, true}, {{"pg", "5"}, true}, {{"reset", "--yes"}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    auto tool = Run(c.arguments, StandInPort::RefusingPort());
    EXPECT_EQ(tool->WaitForExit(), 1);
    EXPECT_NE(tool->Errors().find("Is the server running?"), std::string::npos) << tool->Errors();
    EXPECT_NE(tool->Errors().find("127.0.0.1 only"), std::string::npos);
    EXPECT_EQ(tool->Errors().find("another monitor") != std::string::npos, c.mentionsAnotherMonitor);
  }
}

TEST_F(MonitorTool, APortThatAcceptsButStaysSilentIsReported) {
  struct Case {
    Arguments arguments;
    const char* error;
  };
  const Case cases[] = {{{"watch"}, "sent no status line within 1 s"},
                        {{"pg", "5"}, "sent nothing within 2 s"},
                        {{"reset", "--yes"}, "sent no \"RESET SUCCESSFUL\" within 2 s"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    StandInPort server;  // listens, accepts nothing: the kernel completes the connection
    auto tool = Run(c.arguments, server.Port());
    EXPECT_EQ(tool->WaitForExit(4000), 1);
    EXPECT_NE(tool->Errors().find(c.error), std::string::npos) << tool->Errors();
  }
}

TEST_F(MonitorTool, BadUsageExitsWithTwoAndTheUsageText) {
  const Arguments cases[] = {{"bogus"}, {"pg"}, {"pg", "x"}, {"pg", "12abc"}, {"pg", "99999999999"},
                             {"pg", "1", "2"}, {"--port", "0"}, {"--port"}, {"--host="},
                             {"reset", "--json"}, {"pg", "4", "--yes"}, {"-x"},
                             {"kick"}, {"kick", "x"}, {"kick", "-1"}, {"kick", "1", "2"}, {"ban"},
                             {"ban", "10.0.0.1", "--for", "5"}, {"ban", "10.0.0.1", "--for", "0m"},
                             {"ban", "10.0.0.1", "--for", "3y"}, {"unban"}, {"clients", "--reason", "x"},
                             {"bans", "--follow"}, {"events", "--force"}, {"watch", "--for", "1h"},
                             {"clients", "--json=yes"}, {"pg", "4", "--token-file", "x"},
                             {"web", "x"}, {"web", "--json"}};
  for (const Arguments& arguments : cases) {
    SCOPED_TRACE(arguments.back());
    ToolProcess tool(PELVORIN_MONITOR_EXE);
    ASSERT_TRUE(tool.Start(arguments));
    EXPECT_EQ(tool.WaitForExit(), 2);
    EXPECT_NE(tool.Errors().find("\nUsage: pelvorin-monitor"), std::string::npos) << tool.Errors();
    EXPECT_EQ(tool.Output(), "");
  }
  ToolProcess help(PELVORIN_MONITOR_EXE);
  ASSERT_TRUE(help.Start({"--help"}));
  EXPECT_EQ(help.WaitForExit(), 0);
  EXPECT_EQ(help.Output().rfind("Usage: pelvorin-monitor", 0), 0u);
}

// What the server answers GET /api/v1/status with, as far as the tool looks.
const std::string kStatusAnswer =
    "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n{\"clients\":0,\"sessions\":0,\"gathered\":0}";

void AnswerStatus(StandInPort& server) {
  server.Serve([](StandInPeer& peer) {
    peer.Receive(200);  // the request, which has no NUL to end it
    peer.SendRaw(kStatusAnswer);
  });
}

// The token rides in the fragment, which a browser never sends; whatever a
// token file holds must read back as itself there. The address is printed
// once the server's own listener answers on the port.
TEST_F(MonitorTool, WebPrintsThePagesAddressWithTheTokenEscapedInItsFragment) {
  char folder[] = "/tmp/pelvorin-web-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string tokenFile = std::string(folder) + "/token";
  std::FILE* file = std::fopen(tokenFile.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("Ab9-._~+&=#%/?xyz\n", file);
  std::fclose(file);
  StandInPort server;
  AnswerStatus(server);
  ToolProcess tool(PELVORIN_MONITOR_EXE);
  const std::string port = std::to_string(server.Port());
  ASSERT_TRUE(tool.Start({"web", "--port", port, "--token-file", tokenFile}));
  EXPECT_EQ(tool.WaitForExit(), 0) << tool.Errors();
  EXPECT_EQ(tool.Output(), "http://127.0.0.1:" + port + "/#token=Ab9-._~%2B%26%3D%23%25%2F%3Fxyz\n");
  std::remove(tokenFile.c_str());
  rmdir(folder);
}

// The tool reads server.cfg and the token file with the server's own readers:
// what the server would refuse, the tool refuses too, with the server's words.
TEST_F(MonitorTool, ReadsServerCfgAndTheTokenAsTheServerDoes) {
  char folder[] = "/tmp/pelvorin-cfg-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string config = std::string(folder) + "/server.cfg";
  const std::string token = std::string(folder) + "/admin-token";
  struct Case {
    const char* cfg;
    const char* token;
    const char* said;
  } cases[] = {
      {"ADMIN_PORT: 9100x\nEND\n", "0123456789abcdef0123\n", "server.cfg:1:"},
      {"ADMIN_PORT: 9100\nEND\n", "short\n", "shorter than 16 characters"},
  };
  for (const Case& c : cases) {
    for (auto [path, text] : {std::pair{config, c.cfg}, std::pair{token, c.token}}) {
      std::FILE* file = std::fopen(path.c_str(), "w");
      ASSERT_NE(file, nullptr);
      std::fputs(text, file);
      std::fclose(file);
    }
    ToolProcess tool(PELVORIN_MONITOR_EXE);
    ASSERT_TRUE(tool.Start({"clients", "--server", folder}));
    EXPECT_EQ(tool.WaitForExit(), 1) << c.cfg;
    EXPECT_NE(tool.Errors().find(c.said), std::string::npos) << tool.Errors();
  }
  std::remove(config.c_str());
  std::remove(token.c_str());
  rmdir(folder);
}

// The server takes any number; the tool asks for --force outside what a
// session can hold, and says so in one line.
TEST_F(MonitorTool, PgOutsideOneToTwelveNeedsForce) {
  StandInPort server;
  for (const char* number : {"0", "-3", "13"}) {
    SCOPED_TRACE(number);
    auto tool = Run({"pg", number}, server.Port());
    EXPECT_EQ(tool->WaitForExit(), 2);
    EXPECT_EQ(tool->Errors(), std::string("pelvorin-monitor: pg ") + number +
                                  ": a session holds 1 to 12 players; --force sends it all the same\n");
    EXPECT_FALSE(server.ConnectionWaiting());
  }
}

TEST_F(MonitorTool, OnATerminalTheStatusLineIsRedrawnInPlace) {
  StandInPort server;
  server.Serve(BusyServer);
  ToolProcess tool(PELVORIN_MONITOR_EXE);
  ASSERT_TRUE(tool.StartOnTerminal({"--port", std::to_string(server.Port())}));
  ASSERT_TRUE(tool.WaitForOutput("end: of script\r\n")) << tool.Output();
  tool.Signal(SIGINT);
  EXPECT_EQ(tool.WaitForExit(), 0);
  const std::string& out = tool.Output();
  // Every drawing starts by clearing the line and, after the clock, holds a
  // status line to be drawn over or a chat line ended by the terminal's CR LF.
  const std::string clear = "\r\x1b[K";
  ASSERT_EQ(out.rfind(clear, 0), 0u) << out;
  std::vector<std::string> drawn;
  for (size_t start = clear.size(), end; start < out.size(); start = end + clear.size()) {
    end = std::min(out.find(clear, start), out.size());
    std::string drawing = out.substr(start, end - start);
    EXPECT_TRUE(Shaped(drawing.substr(0, 9), "99:99:99 ")) << drawing;
    // A status drawn again as the clock moves on.
    if (drawn.empty() || drawn.back() != drawing.substr(9)) drawn.push_back(drawing.substr(9));
  }
  const std::vector<std::string> expected = {
      kIdle, kOneWaits, "bob: hi\\x1b[2J\\x07 \"x\" \\\\ \\xff!\r\n", kOneWaits, "end: of script\r\n"};
  ASSERT_GE(drawn.size(), expected.size()) << out;
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(drawn[i], expected[i]) << i;
  // Ctrl+C leaves the last status on a line of its own.
  EXPECT_EQ(drawn.back(), std::string(kOneWaits) + "\r\n");
}

TEST_F(MonitorTool, OnATerminalResetAsksFirst) {
  struct Case {
    const char* answer;
    int exitStatus;
  };
  for (const Case& c : {Case{"y\n", 0}, Case{"\n", 1}}) {
    SCOPED_TRACE(c.answer);
    StandInPort server;
    std::atomic<bool> served = false;
    if (c.exitStatus == 0) server.Serve([&](StandInPeer& peer) { served = peer.Send("RESET SUCCESSFUL"); });
    ToolProcess tool(PELVORIN_MONITOR_EXE);
    ASSERT_TRUE(tool.StartOnTerminal({"reset", "--port", std::to_string(server.Port())}));
    ASSERT_TRUE(tool.WaitForOutput("Reset every session and disconnect every client on 127.0.0.1:" +
                                   std::to_string(server.Port()) + "? [y/N] "))
        << tool.Output();
    tool.WriteToTerminal(c.answer);
    EXPECT_EQ(tool.WaitForExit(), c.exitStatus) << tool.Output();
    server.Join();
    EXPECT_EQ(served, c.exitStatus == 0);
    EXPECT_EQ(tool.Output().find("RESET SUCCESSFUL\r\n") != std::string::npos, c.exitStatus == 0);
    EXPECT_FALSE(server.ConnectionWaiting());
  }
}

// A folder of its own holding a token file, gone with it.
struct TokenFolder {
  TokenFolder() {
    char pattern[] = "/tmp/pelvorin-token-XXXXXX";
    folder = mkdtemp(pattern);
    token = folder + "/token";
    std::ofstream(token) << "0123456789abcdef0123\n";
  }
  ~TokenFolder() { std::filesystem::remove_all(folder); }
  std::string folder;
  std::string token;
};

// node_exporter's 404, a web server's page or a program that speaks no HTTP
// on the admin port is named as another program, never as the server.
TEST_F(MonitorTool, AnotherProgramOnTheAdminPortIsNamedAsSuch) {
  TokenFolder made;
  const std::string& token = made.token;
  const std::string config = made.folder + "/server.cfg";
  struct Case {
    const char* answer;
    Arguments command;
  };
  const Case cases[] = {
      {"HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n\r\n404 page not found\n", {"bans"}},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html></html>\n", {"clients"}},
      {"SSH-2.0-OpenSSH_9.2\r\n", {"events"}},
      {"HTTP/1.1 404 Not Found\r\n\r\n404 page not found\n", {"health", config}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    StandInPort other;
    std::ofstream(config) << "ADMIN_PORT: " << other.Port() << "\nEND\n";
    std::string answer = c.answer;
    other.Serve([answer](StandInPeer& peer) {
      peer.Receive(200);  // whatever it asked, in vain
      peer.SendRaw(answer);
    });
    Arguments arguments = c.command;
    if (arguments[0] != "health") {
      for (const std::string& more : {std::string("--port"), std::to_string(other.Port()), std::string("--token-file"), token}) {
        arguments.push_back(more);
      }
    }
    ToolProcess tool(PELVORIN_MONITOR_EXE);
    ASSERT_TRUE(tool.Start(arguments));
    EXPECT_EQ(tool.WaitForExit(), 1);
    EXPECT_NE(tool.Errors().find("another program answers on 127.0.0.1:" + std::to_string(other.Port())),
              std::string::npos)
        << tool.Errors();
    EXPECT_EQ(tool.Errors().find("the server refused"), std::string::npos) << tool.Errors();
    other.Join();
  }
}

// The token acts as the operator and HTTP carries it in clear: it goes to
// this machine's loopback only, unless the operator says otherwise.
TEST_F(MonitorTool, TheTokenGoesToAnotherHostOnlyWithTrustHost) {
  TokenFolder made;
  const std::string& token = made.token;
  struct Case {
    Arguments arguments;
    int exitStatus;
    const char* said;
  };
  // 192.0.2.1 is a documentation address: nothing is sent there, for these
  // commands stop before they connect, or never connect (web).
  // localhost is this machine: the page's address is printed once the
  // server's listener answers there (a stand-in here, on port PORT).
  const Case cases[] = {
      {{"clients", "--host", "192.0.2.1"}, 1, "--host 192.0.2.1 is not this machine"},
      {{"kick", "1", "--host", "192.0.2.1"}, 1, "give --trust-host to send the token to 192.0.2.1"},
      {{"web", "--host", "192.0.2.1"}, 1, "--host 192.0.2.1 is not this machine"},
      {{"web", "--host", "192.0.2.1", "--trust-host"}, 0, "http://192.0.2.1:7998/#token=0123456789abcdef0123\n"},
      {{"web", "--host", "localhost"}, 0, "http://localhost:PORT/#token=0123456789abcdef0123\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back());
    StandInPort server;
    std::string said = c.said;
    std::string port = "7998";
    if (std::size_t at = said.find("PORT"); at != std::string::npos) {
      AnswerStatus(server);
      port = std::to_string(server.Port());
      said.replace(at, 4, port);
    }
    Arguments arguments = c.arguments;
    for (const std::string& more : {std::string("--port"), port, std::string("--token-file"), token}) {
      arguments.push_back(more);
    }
    ToolProcess tool(PELVORIN_MONITOR_EXE);
    ASSERT_TRUE(tool.Start(arguments));
    EXPECT_EQ(tool.WaitForExit(2000), c.exitStatus) << tool.Errors();
    std::string shown = c.exitStatus == 0 ? tool.Output() : tool.Errors();
    EXPECT_NE(shown.find(said), std::string::npos) << shown;
  }
}

// While the server is down (a restart, a crash) a local user of another
// account takes its admin port. Whatever the operator asks, not one byte
// goes to that program, and web prints no address that would lead there.
TEST_F(MonitorTool, AProgramOfAnotherUserOnTheAdminPortGetsNoByte) {
  constexpr uid_t kOtherUser = 65534;
  if (::geteuid() != 0) GTEST_SKIP() << "a program of another user is started with setresuid, which needs root";
  TokenFolder made;
  testing_support::Squatter squatter("127.0.0.1", 0, kOtherUser);
  ASSERT_TRUE(squatter.Ready());
  const std::string port = std::to_string(squatter.Port());
  const std::vector<Arguments> commands = {
      {"clients"}, {"kick", "1"},   {"kick", "--id", "7"}, {"ban", "10.0.0.1"}, {"unban", "10.0.0.1"},
      {"bans"},    {"events"},      {"reload"},            {"drain"},           {"upgrade"},
      {"web"},     {"events", "--follow"},
  };
  for (const Arguments& command : commands) {
    SCOPED_TRACE(command[0]);
    Arguments arguments = command;
    for (const std::string& more : {std::string("--port"), port, std::string("--token-file"), made.token}) {
      arguments.push_back(more);
    }
    ToolProcess tool(PELVORIN_MONITOR_EXE);
    ASSERT_TRUE(tool.Start(arguments));
    EXPECT_EQ(tool.WaitForExit(), 1) << tool.Output();
    EXPECT_EQ(tool.Output(), "");
    EXPECT_NE(tool.Errors().find("nothing was sent to 127.0.0.1:" + port + ": it is held by " +
                                 platform::UserText(kOtherUser) + ", not by the server's users (root"),
              std::string::npos)
        << tool.Errors();
  }
  EXPECT_EQ(squatter.Received(), "");
}

}  // namespace
