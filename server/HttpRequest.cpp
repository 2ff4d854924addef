#include "server/HttpRequest.h"

namespace server {
namespace {

bool IsTokenChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsVisible(char c) { return c > ' ' && c < 127; }

std::string_view WithoutCarriageReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

struct RequestLine {
  std::string_view method;
  std::string_view target;
};

// "METHOD SP target SP HTTP/1.x"; false when the line is anything else.
bool ParseRequestLine(std::string_view line, RequestLine& parsed) {
  std::size_t firstSpace = line.find(' ');
  if (firstSpace == std::string_view::npos || firstSpace == 0) return false;
  parsed.method = line.substr(0, firstSpace);
  for (char c : parsed.method) {
    if (!IsTokenChar(c)) return false;
  }
  std::string_view rest = line.substr(firstSpace + 1);
  std::size_t secondSpace = rest.find(' ');
  if (secondSpace == std::string_view::npos || secondSpace == 0) return false;
  parsed.target = rest.substr(0, secondSpace);
  for (char c : parsed.target) {
    if (!IsVisible(c)) return false;
  }
  std::string_view version = rest.substr(secondSpace + 1);
  return version.size() == 8 && version.substr(0, 7) == "HTTP/1." && version[7] >= '0' && version[7] <= '9';
}

// Offset just past the empty line that ends the head, or npos.
std::size_t HeadEnd(std::string_view received, std::size_t firstLineEnd) {
  std::size_t start = firstLineEnd + 1;
  while (start < received.size()) {
    std::size_t end = received.find('\n', start);
    if (end == std::string_view::npos) return std::string_view::npos;
    if (WithoutCarriageReturn(received.substr(start, end - start)).empty()) return end + 1;
    start = end + 1;
  }
  return std::string_view::npos;
}

}  // namespace

RequestVerdict JudgeRequest(std::string_view received, std::size_t limit) {
  std::size_t firstLineEnd = received.find('\n');
  if (firstLineEnd == std::string_view::npos) {
    return received.size() >= limit ? RequestVerdict::BadRequest : RequestVerdict::Incomplete;
  }
  RequestLine line;
  if (!ParseRequestLine(WithoutCarriageReturn(received.substr(0, firstLineEnd)), line)) {
    return RequestVerdict::BadRequest;
  }
  if (HeadEnd(received, firstLineEnd) == std::string_view::npos) {
    return received.size() >= limit ? RequestVerdict::BadRequest : RequestVerdict::Incomplete;
  }
  std::string_view path = line.target.substr(0, line.target.find('?'));
  if (path != "/metrics") return RequestVerdict::NotFound;
  return line.method == "GET" ? RequestVerdict::Metrics : RequestVerdict::MethodNotAllowed;
}

}  // namespace server
