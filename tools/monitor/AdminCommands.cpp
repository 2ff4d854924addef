#include "AdminCommands.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "Commands.h"
#include "Discovery.h"
#include "HttpClient.h"
#include "Output.h"
#include "System.h"

namespace monitor {
namespace {

using Json = nlohmann::json;

constexpr int kFollowPollMs = 1000;
// A hand-over takes a fraction of a second; the old process gives a silent
// new one 10 s, and the service manager 5 s more.
constexpr int kHandOverWaitMs = 30000;
constexpr int kHandOverPollMs = 100;
constexpr int kCallTimeoutMs = 5000;

int Fail(const std::string& text) {
  std::fprintf(stderr, "pelvorin-monitor: %s\n", text.c_str());
  return kExitFailure;
}

// Why the call went nowhere, for the operator; empty when it reached a listener of the server's.
std::string NotReached(const Options& options, const ApiAccess& access, const HttpResult& result) {
  std::string where = options.host + ":" + std::to_string(access.port);
  if (result.notLoopback) {
    return "--host " + options.host + " is not this machine: the admin token goes only to 127.0.0.1 or localhost. "
           "Reach another server through an SSH tunnel to its admin port (then it is 127.0.0.1 here), or give "
           "--trust-host to send the token to " + options.host + " in clear.";
  }
  if (result.strangeHolder) return "nothing was sent to " + where + ": " + result.error;
  if (!result.answered && !result.foreign) {
    std::string text = "cannot reach the admin API at " + where + ": " + result.error;
    if (result.refused) text += "\n  Is the server running, with this port as its ADMIN_PORT: (or METRICS_PORT:)?";
    return text;
  }
  return "";
}

// The server's answer as JSON, or the exit status after saying why not.
struct Answer {
  int exitStatus = kExitOk;
  Json body;
};

Answer Call(const Options& options, const std::string& method, const std::string& target, const std::string& body = "") {
  Answer answer;
  ApiAccess access;
  std::string error;
  if (!FindApi(options, true, access, error)) {
    answer.exitStatus = Fail(error);
    return answer;
  }
  std::string where = options.host + ":" + std::to_string(access.port);
  HttpResult result = HttpCall(options.host, access.port, method, target, access.token, body, kCallTimeoutMs,
                               &access.guard);
  if (std::string why = NotReached(options, access, result); !why.empty()) {
    answer.exitStatus = Fail(why);
    return answer;
  }
  answer.body = Json::parse(result.body, nullptr, false);
  // The server answers every request with a JSON object, an error with its
  // text: anything else comes from another program on that port.
  bool serversAnswer = answer.body.is_object() && (result.status < 300 || answer.body["error"].is_string());
  if (result.foreign || !serversAnswer) {
    std::string what = result.foreign ? result.error : "HTTP status " + std::to_string(result.status);
    answer.exitStatus = Fail("another program answers on " + where + " (" + what +
                             ", not the server's admin API): is that the server's ADMIN_PORT: (or METRICS_PORT:)?");
    return answer;
  }
  if (result.status >= 300) {
    std::string why = answer.body["error"].get<std::string>();
    if (result.status == 401) why += " (token from " + access.tokenPath + ")";
    answer.exitStatus = Fail("the server refused: " + why);
    return answer;
  }
  return answer;
}

// Text the server took from players comes as Latin-1 characters: back to
// its bytes, then escaped for the terminal as the watch shows chat.
std::string Shown(const Json& value) {
  if (value.is_null()) return "-";
  if (!value.is_string()) return value.dump();
  const std::string& text = value.get_ref<const std::string&>();
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto lead = static_cast<unsigned char>(text[i]);
    if ((lead == 0xC2 || lead == 0xC3) && i + 1 < text.size()) {
      bytes += static_cast<char>((lead & 0x03) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
      ++i;
    } else {
      bytes += text[i];
    }
  }
  return Escaped(bytes);
}

std::string Duration(const Json& seconds) {
  if (!seconds.is_number()) return "-";
  long long s = seconds.get<long long>();
  char text[32];
  if (s < 60) {
    std::snprintf(text, sizeof text, "%llds", s);
  } else if (s < 3600) {
    std::snprintf(text, sizeof text, "%lldm%02llds", s / 60, s % 60);
  } else if (s < 86400) {
    std::snprintf(text, sizeof text, "%lldh%02lldm", s / 3600, s / 60 % 60);
  } else {
    std::snprintf(text, sizeof text, "%lldd%02lldh", s / 86400, s / 3600 % 24);
  }
  return text;
}

std::string Traffic(const Json& messages, const Json& bytes) { return Shown(messages) + "/" + Shown(bytes); }

void PrintJson(const Json& body) { std::printf("%s\n", body.dump(-1, ' ', true, Json::error_handler_t::replace).c_str()); }

std::string Describe(const Json& kicked) {
  std::string text = "slot " + Shown(kicked["slot"]) + " (" + Shown(kicked["address"]);
  if (kicked["state"] == "playing") {
    text += ", player " + Shown(kicked["player"]) + " of session " + Shown(kicked["session"]);
  } else {
    text += ", in the lobby";
  }
  return text + ")";
}

// One event on one line: its time, its type, then its fields as name=value.
void PrintEvent(const Json& event, bool json) {
  if (json) {
    PrintJson(event);
    return;
  }
  std::string line = Shown(event["time"]) + " " + Shown(event["type"]);
  for (const auto& [key, value] : event.items()) {
    if (key == "seq" || key == "time" || key == "type") continue;
    line += " " + key + "=" + value.dump(-1, ' ', true, Json::error_handler_t::replace);
  }
  std::printf("%s\n", line.c_str());
}

}  // namespace

int RunClients(const Options& options) {
  Answer answer = Call(options, "GET", "/api/v1/clients");
  if (answer.exitStatus != kExitOk) return answer.exitStatus;
  if (options.json) {
    PrintJson(answer.body);
    return kExitOk;
  }
  const Json& clients = answer.body["clients"];
  if (!clients.is_array() || clients.empty()) {
    std::printf("No clients connected.\n");
    return kExitOk;
  }
  std::printf("%-6s  %-4s  %-15s  %-5s  %-7s  %-7s  %-6s  %-16s  %-7s  %-7s  %-6s  %-14s  %s\n", "ID", "SLOT",
              "ADDRESS", "PORT", "STATE", "SESSION", "PLAYER", "NAME", "VERSION", "ONLINE", "IDLE", "IN (MSG/BYTES)", "OUT");
  for (const Json& client : clients) {
    std::printf("%-6s  %-4s  %-15s  %-5s  %-7s  %-7s  %-6s  %-16s  %-7s  %-7s  %-6s  %-14s  %s\n",
                Shown(client["id"]).c_str(), Shown(client["slot"]).c_str(), Shown(client["address"]).c_str(),
                Shown(client["port"]).c_str(),
                Shown(client["state"]).c_str(), Shown(client["session"]).c_str(), Shown(client["player"]).c_str(),
                Shown(client["name"]).c_str(), Shown(client["client_version"]).c_str(),
                Duration(client["connected_seconds"]).c_str(), Duration(client["idle_seconds"]).c_str(),
                Traffic(client["messages_received"], client["bytes_received"]).c_str(),
                Traffic(client["messages_sent"], client["bytes_sent"]).c_str());
  }
  return kExitOk;
}

int RunKick(const Options& options) {
  Json request;
  if (options.kickId != 0) {
    request["id"] = options.kickId;
  } else {
    request["slot"] = std::stoi(options.operand);
  }
  if (!options.kickAddress.empty()) request["address"] = options.kickAddress;
  if (options.reasonGiven) request["reason"] = options.reason;
  Answer answer = Call(options, "POST", "/api/v1/kick", request.dump(-1, ' ', true, Json::error_handler_t::replace));
  if (answer.exitStatus != kExitOk) return answer.exitStatus;
  std::printf("Kicked %s.\n", Describe(answer.body["kicked"]).c_str());
  return kExitOk;
}

int RunBan(const Options& options) {
  Json request;
  request["address"] = options.operand;
  if (options.banMinutes > 0) request["minutes"] = options.banMinutes;
  if (options.reasonGiven) request["reason"] = options.reason;
  Answer answer = Call(options, "POST", "/api/v1/bans", request.dump(-1, ' ', true, Json::error_handler_t::replace));
  if (answer.exitStatus != kExitOk) return answer.exitStatus;
  const Json& ban = answer.body["ban"];
  std::string until = ban["until"].is_null() ? "for good" : "until " + Shown(ban["until"]);
  std::printf("Banned %s %s.\n", Shown(ban["address"]).c_str(), until.c_str());
  for (const Json& kicked : answer.body["disconnected"]) std::printf("Disconnected %s.\n", Describe(kicked).c_str());
  return kExitOk;
}

int RunUnban(const Options& options) {
  // "/" stays as it is: the range reads as typed.
  Answer answer = Call(options, "DELETE", "/api/v1/bans?address=" + PercentEscaped(options.operand, "./-_"));
  if (answer.exitStatus != kExitOk) return answer.exitStatus;
  std::printf("Lifted the ban of %s.\n", Shown(answer.body["unbanned"]).c_str());
  return kExitOk;
}

int RunBans(const Options& options) {
  Answer answer = Call(options, "GET", "/api/v1/bans");
  if (answer.exitStatus != kExitOk) return answer.exitStatus;
  if (options.json) {
    PrintJson(answer.body);
    return kExitOk;
  }
  const Json& bans = answer.body["bans"];
  if (!bans.is_array() || bans.empty()) {
    std::printf("No bans.\n");
    return kExitOk;
  }
  std::printf("%-18s  %-20s  %-8s  %s\n", "ADDRESS", "UNTIL", "LEFT", "REASON");
  for (const Json& ban : bans) {
    std::string left = ban["minutes_left"].is_number() ? Duration(ban["minutes_left"].get<long long>() * 60) : "-";
    std::printf("%-18s  %-20s  %-8s  %s\n", Shown(ban["address"]).c_str(),
                ban["until"].is_null() ? "for good" : Shown(ban["until"]).c_str(), left.c_str(),
                Shown(ban["reason"]).c_str());
  }
  return kExitOk;
}

int RunEvents(const Options& options) {
  if (options.follow) CatchInterrupt();
  unsigned long long after = 0;
  for (;;) {
    std::string target = "/api/v1/events?after=" + std::to_string(after);
    if (options.moderation) target += "&kind=moderation";
    Answer answer = Call(options, "GET", target);
    if (answer.exitStatus != kExitOk) return Interrupted() ? kExitOk : answer.exitStatus;
    for (const Json& event : answer.body["events"]) {
      PrintEvent(event, options.json);
      if (event["seq"].is_number_unsigned()) after = event["seq"].get<unsigned long long>();
    }
    std::fflush(stdout);
    if (answer.body["more"] == true) continue;
    if (!options.follow || !PauseMs(kFollowPollMs)) return kExitOk;
  }
}

int RunReload(const Options& options) {
  Answer answer = Call(options, "POST", "/api/v1/reload", "{}");
  if (answer.exitStatus != kExitOk) {
    // A file with errors: the server names each, with its path and line.
    if (answer.body.is_object() && answer.body["errors"].is_array() && answer.body["errors"].size() > 1) {
      for (std::size_t i = 1; i < answer.body["errors"].size(); ++i) {
        std::fprintf(stderr, "  %s\n", Shown(answer.body["errors"][i]).c_str());
      }
    }
    return answer.exitStatus;
  }
  const Json& body = answer.body;
  bool any = false;
  for (const Json& change : body["changed"]) {
    std::printf("%s: %s (was %s)\n", Shown(change["key"]).c_str(), Shown(change["value"]).c_str(),
                Shown(change["was"]).c_str());
    any = true;
  }
  for (const Json& change : body["needs_restart"]) {
    std::printf("%s: %s needs a restart; %s stays in force until then\n", Shown(change["key"]).c_str(),
                Shown(change["value"]).c_str(), Shown(change["in_force"]).c_str());
    any = true;
  }
  if (body["bans_changed"] == true) {
    std::printf("Bans: %s in force from %s\n", Shown(body["bans"]).c_str(), Shown(body["ban_file"]).c_str());
    any = true;
  }
  if (body["token_changed"] == true) {
    std::printf("The admin token changed: this and every other tool needs the new one.\n");
    any = true;
  }
  for (const Json& warning : body["warnings"]) std::printf("Warning: %s\n", Shown(warning).c_str());
  if (!any) std::printf("Reloaded: nothing changed.\n");
  return kExitOk;
}

int RunDrain(const Options& options) {
  Json request = Json::object();
  if (options.graceSeconds >= 0) request["grace_seconds"] = options.graceSeconds;
  Answer answer = Call(options, "POST", "/api/v1/drain", request.dump());
  if (answer.exitStatus != kExitOk) return answer.exitStatus;
  std::string limit = answer.body["grace_seconds"].is_null() ? "until the last one ends"
                                                             : "for up to " + Shown(answer.body["grace_seconds"]) + " s";
  std::printf("Draining: %s sessions play on %s, then the server stops.\n", Shown(answer.body["sessions_left"]).c_str(),
              limit.c_str());
  return kExitOk;
}

int RunWeb(const Options& options) {
  ApiAccess access;
  std::string error;
  if (!FindApi(options, true, access, error)) return Fail(error);
  // The page cannot tell who holds the port it loads from: the address goes
  // out only once the server's own listener answers there.
  if (!options.trustHost) {
    HttpResult result =
        HttpCall(options.host, access.port, "GET", "/api/v1/status", "", "", kCallTimeoutMs, &access.guard);
    if (std::string why = NotReached(options, access, result); !why.empty()) return Fail(why);
    Json body = Json::parse(result.body, nullptr, false);
    if (result.foreign || result.status != 200 || !body.is_object() || !body["clients"].is_number_integer()) {
      return Fail("another program answers on " + options.host + ":" + std::to_string(access.port) +
                  " (not the server's admin API): is that the server's ADMIN_PORT: (or METRICS_PORT:)?");
    }
  }
  // Everything but the unreserved characters escaped: "+" or "&" in a token
  // would read as something else in the fragment.
  std::string token = PercentEscaped(access.token, "-._~");
  // The page answers only to these names; through a tunnel the operator's
  // own 127.0.0.1 stands for the server's.
  const std::string host = options.hostGiven ? options.host : "127.0.0.1";
  std::printf("http://%s:%d/#token=%s\n", host.c_str(), access.port, token.c_str());
  return kExitOk;
}

int RunUpgrade(const Options& options) {
  Answer asked = Call(options, "POST", "/api/v1/upgrade", "{}");
  if (asked.exitStatus != kExitOk) return asked.exitStatus;
  unsigned long long after =
      asked.body["events_last"].is_number_unsigned() ? asked.body["events_last"].get<unsigned long long>() : 0;
  std::printf("Asked process %s (version %s) to hand over to the program now installed.\n",
              Shown(asked.body["pid"]).c_str(), Shown(asked.body["version"]).c_str());
  std::fflush(stdout);
  // The admin port goes over with the rest: the answer comes from the new
  // process, or from the old one that could not hand over.
  for (int waited = 0; waited < kHandOverWaitMs; waited += kHandOverPollMs) {
    if (!PauseMs(kHandOverPollMs)) return kExitFailure;
    ApiAccess access;
    std::string error;
    if (!FindApi(options, true, access, error)) return Fail(error);
    HttpResult result = HttpCall(options.host, access.port, "GET", "/api/v1/events?after=" + std::to_string(after),
                                 access.token, "", kCallTimeoutMs, &access.guard);
    if (!result.answered || result.status != 200) continue;
    Json body = Json::parse(result.body, nullptr, false);
    if (!body.is_object() || !body["events"].is_array()) continue;
    for (const Json& event : body["events"]) {
      if (event["seq"].is_number_unsigned()) after = event["seq"].get<unsigned long long>();
      if (event["type"] != "hand_over") continue;
      std::printf("%s\n", Shown(event["text"]).c_str());
      return event["outcome"] == "done" ? kExitOk : kExitFailure;
    }
  }
  return Fail("no word of the hand-over within " + std::to_string(kHandOverWaitMs / 1000) +
              " s: see the server's console or journal");
}

}  // namespace monitor
