#include "Health.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "Commands.h"
#include "LineClient.h"
#include "Output.h"
#include "System.h"

namespace monitor {
namespace {

// The HTTP path asked on the admin port: public, and small.
constexpr const char* kHealthPath = "/api/v1/status";
constexpr int kAnswerMs = 2000;
// The status is a few hundred bytes; another program may send anything.
constexpr std::size_t kMaxAnswer = 1 << 20;

struct ProbeSettings {
  int httpPort = 0;  // METRICS_PORT (or its alias ADMIN_PORT); 0: none
  int pauseMs = 0;   // SLEEP_TIME: a pass, and its status line, can wait this long
};

int Unhealthy(const std::string& why) {
  std::fprintf(stderr, "pelvorin-monitor: unhealthy: %s\n", why.c_str());
  return kExitFailure;
}

// The number at the start of a word, as the server reads it; 0 for none.
int LeadingNumber(const std::string& word) {
  const char* begin = word.data() + (word.starts_with('+') ? 1 : 0);
  int value = 0;
  std::from_chars(begin, word.data() + word.size(), value);
  return value;
}

// Only the keys the probe needs, the last of each counting, up to END. The
// server judges the rest of the file itself.
bool ReadProbeSettings(const std::string& path, ProbeSettings& settings) {
  std::ifstream file(path);
  if (!file) return false;
  std::string word;
  while (file >> word && word != "END") {
    if (word != "METRICS_PORT:" && word != "ADMIN_PORT:" && word != "SLEEP_TIME:") continue;
    std::string value;
    if (!(file >> value)) break;
    int number = LeadingNumber(value);
    if (word == "SLEEP_TIME:") {
      settings.pauseMs = number > 0 ? number : 0;
    } else {
      settings.httpPort = number > 0 && number <= 65535 ? number : 0;
    }
  }
  return true;
}

std::string Where(const Options& options, int port) { return options.host + ":" + std::to_string(port); }

int ProbeHttp(const Options& options, int port, const std::string& settingsFile) {
  std::string where = Where(options, port);
  Connection connection = ConnectTcp(options.host, port, kAnswerMs);
  if (connection.fd < 0) {
    return Unhealthy("cannot connect to " + where + " (ADMIN_PORT or METRICS_PORT in " + settingsFile + "): " + connection.error);
  }
  std::string request = std::string("GET ") + kHealthPath + " HTTP/1.0\r\nHost: " + where + "\r\n\r\n";
  std::string answer;
  std::string error;
  bool sent = SendAll(connection.fd, request);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
  // The whole answer, which the server ends by closing: its body tells the
  // server from another program on the port.
  while (sent && std::chrono::steady_clock::now() < end && answer.size() < kMaxAnswer) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    ReadStatus status = ReadSome(connection.fd, answer, static_cast<int>(left.count()) + 1, error);
    if (status != ReadStatus::Data && status != ReadStatus::Timeout) break;
  }
  CloseSocket(connection.fd);
  std::string statusLine = answer.substr(0, answer.find("\r\n"));
  std::size_t headEnd = answer.find("\r\n\r\n");
  nlohmann::json body =
      nlohmann::json::parse(headEnd == std::string::npos ? "" : answer.substr(headEnd + 4), nullptr, false);
  bool serversStatus = body.is_object() && body["clients"].is_number_integer();
  if (statusLine.starts_with("HTTP/1.") && statusLine.compare(8, 4, " 200") == 0 && serversStatus) {
    std::printf("healthy: %s answers GET %s\n", where.c_str(), kHealthPath);
    return kExitOk;
  }
  if (statusLine.empty()) {
    return Unhealthy(where + " sent no answer to GET " + std::string(kHealthPath) + " within 2 s");
  }
  if (!body.is_object() || (!serversStatus && !body["error"].is_string())) {
    return Unhealthy("another program answers on " + where + ", not the server: it answers GET " +
                     std::string(kHealthPath) + " with \"" + Escaped(statusLine) + "\"");
  }
  return Unhealthy(where + " answers GET " + std::string(kHealthPath) + " with \"" + Escaped(statusLine) + "\"");
}

// Without a metrics port: a status line from the monitor port. It serves one
// monitor at a time, so an operator's monitor makes this probe fail.
int ProbeMonitorPort(const Options& options, int pauseMs) {
  std::string where = Where(options, options.port);
  LineClient client;
  if (!client.Connect(options.host, options.port)) {
    std::string why = "cannot connect to the monitor port " + where + ": " + client.Error();
    if (client.Refused()) why += " (server down, or another monitor connected: set METRICS_PORT for the probe)";
    return Unhealthy(why);
  }
  int waitMs = kAnswerMs + pauseMs;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  std::string message;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    LineClient::Result result = client.Receive(message, static_cast<int>(left.count()));
    if (result != LineClient::Result::Message) break;
    if (ParseStatus(message)) {
      std::printf("healthy: %s sends its status line\n", where.c_str());
      return kExitOk;
    }
  }
  return Unhealthy(where + " sent no status line within " + std::to_string(waitMs) + " ms");
}

}  // namespace

int RunHealth(const Options& options) {
  std::string settingsFile = options.operand.empty() ? kDefaultSettingsFile : options.operand;
  ProbeSettings settings;
  // Without the usual file the server runs on its built-in values: no metrics port.
  if (!ReadProbeSettings(settingsFile, settings) && !options.operand.empty()) {
    return Unhealthy("cannot read " + settingsFile);
  }
  if (settings.httpPort != 0) return ProbeHttp(options, settings.httpPort, settingsFile);
  return ProbeMonitorPort(options, settings.pauseMs);
}

}  // namespace monitor
