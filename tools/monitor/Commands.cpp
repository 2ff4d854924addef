#include "Commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "Discovery.h"
#include "HttpClient.h"
#include "LineClient.h"
#include "Output.h"
#include "System.h"

namespace monitor {
namespace {

constexpr int kRefusedRetryMs = 1000;
constexpr int kFirstStatusMs = 1000;
constexpr int kPgReplyMs = 2000;
constexpr int kResetReplyMs = 2000;
constexpr const char* kResetReply = "RESET SUCCESSFUL";
// The watch asks the admin API for the counters this often at most.
constexpr int kApiStatusEveryMs = 250;
constexpr int kApiTimeoutMs = 1000;

std::string Where(const Options& options) { return options.host + ":" + std::to_string(options.port); }

int Fail(const std::string& text) {
  std::fprintf(stderr, "pelvorin-monitor: %s\n", text.c_str());
  return kExitFailure;
}

bool ConnectOrSay(LineClient& client, const Options& options, bool monitorPort) {
  bool connected = client.Connect(options.host, options.port);
  // The monitor port listens again only a pass or two after the last monitor
  // left, so a command right after another one retries a refusal for a while.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRefusedRetryMs);
  while (!connected && monitorPort && client.Refused() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    connected = client.Connect(options.host, options.port);
  }
  if (connected) return true;
  std::string text = "cannot connect to " + Where(options) + ": " + client.Error();
  if (client.Refused()) {
    text += "\n  Is the server running? Its operator ports answer on 127.0.0.1 only:"
            " from another machine, use an SSH tunnel.";
    if (monitorPort) {
      text += "\n  Or another monitor is connected already: the monitor port serves one"
              " at a time and refuses the others.";
    }
  }
  Fail(text);
  return false;
}

int Silent(const Options& options, const char* what) {
  return Fail(Where(options) + " accepted the connection but sent " + what +
              ": another program holds that port, or the server's main loop is stuck.");
}

int ReceiveFailed(LineClient::Result result, const LineClient& client, const Options& options) {
  if (result == LineClient::Result::Closed) return Fail(Where(options) + " closed the connection.");
  return Fail("reading from " + Where(options) + ": " + client.Error());
}

int MillisecondsLeft(std::chrono::steady_clock::time_point end) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

bool Confirmed(const Options& options) {
  std::fprintf(stderr, "Reset every session and disconnect every client on %s? [y/N] ",
               Where(options).c_str());
  std::fflush(stderr);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes";
}

// The status line's counters from GET /api/v1/status.
std::optional<Status> ApiStatus(const Options& options, int port) {
  HttpResult result = HttpCall(options.host, port, "GET", "/api/v1/status", "", "", kApiTimeoutMs);
  if (!result.answered || result.status != 200) return std::nullopt;
  nlohmann::json body = nlohmann::json::parse(result.body, nullptr, false);
  if (!body.is_object() || !body["clients"].is_number_integer() || !body["sessions"].is_number_integer() ||
      !body["gathered"].is_number_integer()) {
    return std::nullopt;
  }
  return Status{body["clients"].get<long long>(), body["sessions"].get<long long>(), body["gathered"].get<long long>()};
}

// A player can put a status line of its own on the monitor port: a chat copy
// from the name "CLIENTS" reads "CLIENTS: 999   SESSIONS: ...". The admin
// API's counters cannot be faked that way, so the watch takes them from
// there when the API answers: the port given, or the one the server's
// server.cfg names when the watch was not pointed elsewhere.
int FindApiPort(const Options& options) {
  if (options.apiPort == 0 && (options.portGiven || options.hostGiven)) return 0;
  ApiAccess access;
  std::string error;
  if (!FindApi(options, false, access, error)) return 0;
  return ApiStatus(options, access.port) ? access.port : 0;
}

}  // namespace

int RunWatch(const Options& options) {
  LineClient client;
  if (!ConnectOrSay(client, options, true)) return kExitFailure;
  int apiPort = FindApiPort(options);
  auto nextApiStatus = std::chrono::steady_clock::now();
  CatchInterrupt();
  Style style = options.json ? Style::Json : StdoutIsTerminal() ? Style::Terminal : Style::Lines;
  WatchDisplay display(style, stdout);
  auto firstStatusEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFirstStatusMs);
  bool statusSeen = false;
  std::string message;
  for (;;) {
    auto result = client.Receive(message, statusSeen ? -1 : MillisecondsLeft(firstStatusEnd));
    if (result == LineClient::Result::Message) {
      if (auto status = ParseStatus(message)) {
        statusSeen = true;
        if (apiPort == 0) {
          display.ShowStatus(*status);
        } else if (std::chrono::steady_clock::now() >= nextApiStatus) {
          nextApiStatus = std::chrono::steady_clock::now() + std::chrono::milliseconds(kApiStatusEveryMs);
          // Should the API fail now, the monitor port's own line is still worth showing.
          display.ShowStatus(ApiStatus(options, apiPort).value_or(*status));
        }
      } else {
        display.ShowChat(message);
      }
      continue;
    }
    display.Finish();
    if (result == LineClient::Result::Interrupted) return kExitOk;
    if (result == LineClient::Result::Timeout) return Silent(options, "no status line within 1 s");
    return ReceiveFailed(result, client, options);
  }
}

int RunPg(const Options& options) {
  LineClient client;
  if (!ConnectOrSay(client, options, true)) return kExitFailure;
  std::string command = "PG" + options.operand;
  if (!client.Send(command)) return Fail("sending to " + Where(options) + " failed.");
  // The status lines and chat copies keep coming; the reply is the message
  // after "num set to: ".
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPgReplyMs);
  bool statusSeen = false;
  bool replyStarted = false;
  std::string message;
  for (;;) {
    auto result = client.Receive(message, MillisecondsLeft(end));
    if (result == LineClient::Result::Timeout) {
      if (!statusSeen) return Silent(options, "nothing within 2 s");
      return Fail("the server at " + Where(options) + " did not answer " + command + " within 2 s.");
    }
    if (result != LineClient::Result::Message) return ReceiveFailed(result, client, options);
    if (replyStarted) {
      std::printf("num set to: %s\n", Escaped(message).c_str());
      return kExitOk;
    }
    if (message == "num set to: ") {
      replyStarted = true;
    } else if (ParseStatus(message)) {
      statusSeen = true;
    }
  }
}

int RunReset(const Options& options) {
  if (!options.yes) {
    if (!StdinIsTerminal()) {
      std::fprintf(stderr, "pelvorin-monitor: reset asks first; without a terminal to ask on, give --yes.\n");
      return kExitUsage;
    }
    if (!Confirmed(options)) {
      std::fprintf(stderr, "Nothing was reset.\n");
      return kExitFailure;
    }
  }
  LineClient client;
  if (!ConnectOrSay(client, options, false)) return kExitFailure;
  // The server answers and closes in the same pass.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kResetReplyMs);
  bool confirmed = false;
  std::string message;
  for (;;) {
    auto result = client.Receive(message, MillisecondsLeft(end));
    if (result == LineClient::Result::Message) {
      std::printf("%s\n", Escaped(message).c_str());
      std::fflush(stdout);
      confirmed = confirmed || message == kResetReply;
      continue;
    }
    if (confirmed) return kExitOk;
    if (result == LineClient::Result::Timeout) return Silent(options, "no \"RESET SUCCESSFUL\" within 2 s");
    if (result == LineClient::Result::Closed) {
      return Fail(Where(options) + " closed the connection without \"RESET SUCCESSFUL\".");
    }
    return ReceiveFailed(result, client, options);
  }
}

}  // namespace monitor
