#pragma once
#include <string>

namespace http {

// One answer of the admin port, whole: HTTP/1.0, one request per connection.
struct Answer {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::string extraHeaders;  // each line ended by CR LF
};

// The bytes on the wire: status line, headers, the blank line and the body.
std::string ResponseText(const Answer& answer);

}  // namespace http
