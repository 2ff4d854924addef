#pragma once
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace http {

// One request to the admin port: its head, and once whole its body.
struct Request {
  std::string method;
  std::string path;   // the target up to its "?"
  std::string query;  // after the "?", as sent
  bool hasHost = false;
  std::string host;
  bool hasAuthorization = false;
  std::string authorization;
  std::string contentType;
  bool hasContentLength = false;
  std::size_t contentLength = 0;
  bool hasTransferEncoding = false;  // chunked bodies are not taken
  std::string body;
};

enum class HeadVerdict {
  Incomplete,  // the head has not ended yet
  Whole,       // parsed; the body starts at headLength
  Bad,         // not an HTTP/1.x request head, or one that ends at `limit` bytes or later
};

// Parses the head at the start of `received`. A bad request line is judged
// as soon as it is whole, so that a peer speaking something else gets its
// answer without waiting. Bad: `error` says why, for the peer.
HeadVerdict ParseRequestHead(std::string_view received, std::size_t limit, Request& request,
                             std::size_t& headLength, std::string& error);

// The value of `name` in a query ("after=5&x=1"), percent-decoded; false
// when it is not there. Bad escapes leave `value` as sent.
bool QueryValue(std::string_view query, std::string_view name, std::string& value);
// The names of a query's parameters, for refusing the unknown ones.
bool QueryHasOnly(std::string_view query, std::initializer_list<std::string_view> names, std::string& unknown);

}  // namespace http
