#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/TestServer.h"

namespace testing_support {

// One answer of the admin port, its body parsed when it is JSON.
struct AdminReply {
  int status = 0;
  std::string head;
  nlohmann::json body;  // discarded when the body is not JSON
  std::string text;     // the body as sent
};

// Serves the server's readiness, its clock standing still, until the
// client's answer has ended; nothing when it has not within 100 rounds.
std::optional<std::string> AwaitAnswer(TestServer& server, LoopbackClient& client);

// The answer to bytes sent as they are, the server served in between.
AdminReply ExchangeRaw(TestServer& server, const std::string& request);

// A request as the monitor tool sends it: Host 127.0.0.1, the test server's
// token (unless `token` says otherwise; empty: no Authorization), and a JSON
// body when given.
AdminReply CallApi(TestServer& server, const std::string& method, const std::string& target,
                   const std::string& body = "", const std::string& token = TestServer::kAdminToken);

}  // namespace testing_support
