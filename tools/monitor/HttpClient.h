#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The admin API's client: one HTTP/1.0 request per connection, every wait bounded.
namespace monitor {

// Who may receive the admin token. It goes only to this machine's loopback
// unless trustHost, and only to a listener that one of `users` holds: who
// holds the connection's far end is asked of the system before any byte
// is sent. A program of another user that took the port while the server
// was down gets nothing.
struct TokenGuard {
  bool trustHost = false;
  std::vector<std::uint32_t> users;
};

// "root, alice (uid 1000)": the users the guard lets the token go to.
std::string UsersText(const TokenGuard& guard);

struct HttpResult {
  bool answered = false;     // a whole HTTP answer came
  bool refused = false;      // nothing listens there
  bool foreign = false;      // what answered does not speak HTTP
  bool notLoopback = false;  // the host is not this machine: nothing was sent
  bool strangeHolder = false;  // the listener is not the server's users': nothing was sent
  int status = 0;
  std::string body;
  std::string error;         // why there is no answer
};

// Sends method and target to host:port with the token (empty: none) and a
// JSON body (empty: none), and reads the answer until the server closes.
// With a guard, the connection goes to the loopback only and nothing is
// sent before its listener is found to be held by one of the guard's users.
HttpResult HttpCall(const std::string& host, int port, const std::string& method, const std::string& target,
                    const std::string& token, const std::string& body, int timeoutMs = 5000,
                    const TokenGuard* guard = nullptr);

// Percent-escapes every byte but the ASCII letters and digits and those in `plain`.
std::string PercentEscaped(std::string_view value, std::string_view plain);

}  // namespace monitor
