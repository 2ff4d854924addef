#include "support/AdminClient.h"

#include <gtest/gtest.h>

#include "server/Arrivals.h"

namespace testing_support {

AdminReply ExchangeRaw(TestServer& server, const std::string& request) {
  LoopbackClient client;
  EXPECT_TRUE(client.Connect(server.AdminPort()));
  EXPECT_TRUE(client.SendRaw(request));
  for (int round = 0; round < 200; ++round) {
    server::RelayWhileWaiting(server.state, 5);
    if (auto response = client.ReadUntilEnd(5)) {
      AdminReply reply;
      std::size_t headEnd = response->find("\r\n\r\n");
      reply.head = response->substr(0, headEnd);
      if (response->rfind("HTTP/1.0 ", 0) == 0 && response->size() >= 12) reply.status = std::stoi(response->substr(9, 3));
      if (headEnd != std::string::npos) {
        reply.text = response->substr(headEnd + 4);
        reply.body = nlohmann::json::parse(reply.text, nullptr, false);
      }
      return reply;
    }
  }
  ADD_FAILURE() << "no answer from the admin port";
  return {};
}

AdminReply CallApi(TestServer& server, const std::string& method, const std::string& target, const std::string& body,
                   const std::string& token) {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!token.empty()) request += "Authorization: Bearer " + token + "\r\n";
  if (!body.empty() || method == "POST") {
    request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return ExchangeRaw(server, request + "\r\n" + body);
}

}  // namespace testing_support
