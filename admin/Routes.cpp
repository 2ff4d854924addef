#include "admin/Routes.h"

#include <string>
#include <string_view>

#include "admin/Actions.h"
#include "admin/MetricsText.h"
#include "admin/StatusPage.h"
#include "admin/Views.h"
#include "ascii/Text.h"
#include "http/Json.h"

namespace admin {
namespace {

using http::JsonError;
using Handler = http::Answer (*)(AdminPlane& plane, const http::Request& request);

struct Route {
  const char* method;
  const char* path;
  bool open;  // answered without the token
  Handler handler;
};

http::Answer ServeMetrics(AdminPlane& plane, const http::Request&) {
  http::Answer answer;
  answer.contentType = "text/plain; version=0.0.4; charset=utf-8";
  answer.body = ComposeMetricsText(plane.control.Counters());
  return answer;
}

// Every path of the port; a new one is a line here.
const Route kRoutes[] = {
    {"GET", "/metrics", true, ServeMetrics},
    {"GET", "/api/v1/status", true, ServeStatus},
    {"GET", "/api/v1/history", true, ServeHistory},
    {"GET", "/api/v1/clients", false, ServeClients},
    {"GET", "/api/v1/sessions", false, ServeSessions},
    {"GET", "/api/v1/events", false, ServeEvents},
    {"POST", "/api/v1/kick", false, ServeKick},
    {"GET", "/api/v1/bans", false, ServeBans},
    {"POST", "/api/v1/bans", false, ServeBan},
    {"DELETE", "/api/v1/bans", false, ServeUnban},
    // The status page: no data in it, so open; the Host rule below still holds.
    {"GET", "/", true, ServePageFile},
    {"GET", "/app.js", true, ServePageFile},
    {"GET", "/app.css", true, ServePageFile},
    {"GET", "/favicon.svg", true, ServePageFile},
};

// 127.0.0.1 or localhost, with or without a port: a page elsewhere that has
// its name point here (DNS rebinding) still sends its own name.
bool IsLoopbackHost(std::string_view host) {
  std::size_t colon = host.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
    host = host.substr(0, colon);
  }
  return host == "127.0.0.1" || ascii::SameLetters(host, "localhost");
}

// As long whatever the given token is, so that its time tells nothing.
bool SameToken(std::string_view given, std::string_view expected) {
  unsigned difference = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    char other = i < given.size() ? given[i] : '\0';
    difference |= static_cast<unsigned char>(expected[i] ^ other);
  }
  return difference == 0 && !expected.empty();
}

http::Answer Unauthorized(const char* why) {
  http::Answer answer = JsonError(401, why);
  answer.extraHeaders = "WWW-Authenticate: Bearer realm=\"pelvorin\"\r\n";
  return answer;
}

// True when the token is right; else false, with the answer that refuses.
bool Authorized(const std::string& token, const http::Request& request, http::Answer& refusal) {
  constexpr std::string_view kScheme = "bearer ";
  std::string_view given = request.authorization;
  if (!request.hasAuthorization || given.size() < kScheme.size() ||
      !ascii::SameLetters(given.substr(0, kScheme.size()), kScheme)) {
    refusal = Unauthorized("this path needs \"Authorization: Bearer TOKEN\", the token of the admin-token file");
    return false;
  }
  if (!SameToken(given.substr(kScheme.size()), token)) {
    refusal = Unauthorized("the token is not the server's");
    return false;
  }
  return true;
}

bool IsJson(std::string_view contentType) {
  return ascii::SameLetters(ascii::TrimBlanks(contentType.substr(0, contentType.find(';'))), "application/json");
}

}  // namespace

http::Answer AnswerRequest(AdminPlane& plane, const http::Request& request) {
  // A browser always sends Host; a scraper speaking HTTP/1.0 may not.
  if (!request.hasHost && request.path != "/metrics") {
    return JsonError(400, "a Host header is needed: 127.0.0.1 or localhost");
  }
  if (request.hasHost && !IsLoopbackHost(request.host)) {
    return JsonError(403, "this port answers only requests for the Host 127.0.0.1 or localhost");
  }
  const Route* pathFound = nullptr;
  std::string allowed;
  for (const Route& route : kRoutes) {
    if (request.path != route.path) continue;
    pathFound = &route;
    if (request.method == route.method) {
      http::Answer refusal;
      if (!route.open && !Authorized(plane.token, request, refusal)) return refusal;
      if ((!request.body.empty() || request.method == "POST") && !IsJson(request.contentType)) {
        return JsonError(415, "a request body must be Content-Type: application/json");
      }
      return route.handler(plane, request);
    }
    allowed += allowed.empty() ? route.method : std::string(", ") + route.method;
  }
  if (pathFound == nullptr) {
    return JsonError(404,
                     "no such path: the admin API is under /api/v1/ (status, history, clients, sessions, events, kick, "
                     "bans), the status page at /");
  }
  http::Answer answer = JsonError(405, request.method + " is not served on " + request.path + "; " + allowed + " is");
  answer.extraHeaders = "Allow: " + allowed + "\r\n";
  return answer;
}

}  // namespace admin
