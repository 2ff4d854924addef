#include "admin/StatusPage.h"

#include <string_view>

#include "http/Json.h"
#include "admin/PageFiles.h"

namespace admin {
namespace {

// Only the page's own files run, and nothing may frame it: a page elsewhere
// can neither inject into it nor dress it up to click a kick.
constexpr const char* kPageHeaders =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n";

const char* ContentType(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

}  // namespace

http::Answer ServePageFile(AdminPlane&, const http::Request& request) {
  std::string_view name = request.path == "/" ? std::string_view("index.html") : std::string_view(request.path).substr(1);
  for (std::size_t i = 0; i < kPageFileCount; ++i) {
    if (kPageFiles[i].name != name) continue;
    http::Answer answer;
    answer.contentType = ContentType(name);
    answer.body = kPageFiles[i].body;
    answer.extraHeaders = kPageHeaders;
    return answer;
  }
  return http::JsonError(404, "no such file of the status page: " + request.path);
}

}  // namespace admin
