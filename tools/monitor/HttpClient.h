#pragma once
#include <string>
#include <string_view>

// The admin API's client: one HTTP/1.0 request per connection, every wait bounded.
namespace monitor {

struct HttpResult {
  bool answered = false;  // a whole HTTP answer came
  bool refused = false;   // nothing listens there
  bool foreign = false;   // what answered does not speak HTTP
  int status = 0;
  std::string body;
  std::string error;      // why there is no answer
};

// Sends method and target to host:port with the token (empty: none) and a
// JSON body (empty: none), and reads the answer until the server closes.
HttpResult HttpCall(const std::string& host, int port, const std::string& method, const std::string& target,
                    const std::string& token, const std::string& body, int timeoutMs = 5000);

// Percent-escapes every byte but the ASCII letters and digits and those in `plain`.
std::string PercentEscaped(std::string_view value, std::string_view plain);

}  // namespace monitor
