#include "HttpClient.h"

#include <chrono>
#include <cstdlib>

#include "System.h"
#include "platform/OpenedFile.h"
#include "platform/TcpOwners.h"

namespace monitor {
namespace {

// An answer of the admin port is a few hundred kilobytes at most.
constexpr std::size_t kMaxAnswer = 64u << 20;

// Whether every user the system names for the far end of fd is one of the
// guard's; otherwise why not.
bool HeldByGuardsUsers(int fd, const TokenGuard& guard, std::string& why) {
  std::vector<std::uint32_t> holders;
  std::string error;
  if (!platform::FarEndUsers(static_cast<platform::SocketHandle>(fd), holders, error)) {
    why = "the system does not tell who holds it (" + error + "); --trust-host sends the token all the same";
    return false;
  }
  for (std::uint32_t holder : holders) {
    bool known = false;
    for (std::uint32_t user : guard.users) known = known || user == holder;
    if (!known) {
      why = "it is held by " + platform::UserText(holder) + ", not by the server's users (" + UsersText(guard) +
            "). Another program may hold the port while the server is down: is the server running, with this "
            "port as its ADMIN_PORT: (or METRICS_PORT:)?";
      return false;
    }
  }
  return true;
}

}  // namespace

std::string UsersText(const TokenGuard& guard) {
  std::string text;
  for (std::uint32_t user : guard.users) {
    text += (text.empty() ? "" : ", ") + (user == platform::kRootUserId ? std::string("root") : platform::UserText(user));
  }
  return text;
}

HttpResult HttpCall(const std::string& host, int port, const std::string& method, const std::string& target,
                    const std::string& token, const std::string& body, int timeoutMs, const TokenGuard* guard) {
  HttpResult result;
  bool guarded = guard != nullptr && !guard->trustHost;
  Connection connection = ConnectTcp(host, port, timeoutMs, guarded);
  if (connection.fd < 0) {
    result.refused = connection.refused;
    result.notLoopback = connection.notLoopback;
    result.error = connection.error;
    return result;
  }
  if (guarded && !HeldByGuardsUsers(connection.fd, *guard, result.error)) {
    CloseSocket(connection.fd);
    result.strangeHolder = true;
    return result;
  }
  // The server answers only its own loopback names.
  std::string request = method + " " + target + " HTTP/1.0\r\nHost: " +
                        (host == "localhost" ? host : std::string("127.0.0.1")) + ":" + std::to_string(port) + "\r\n";
  if (!token.empty()) request += "Authorization: Bearer " + token + "\r\n";
  if (!body.empty()) {
    request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n" + body;
  std::string received;
  bool sent = SendAll(connection.fd, request);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (sent) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      result.error = "no whole answer within " + std::to_string(timeoutMs / 1000) + " s";
      break;
    }
    ReadStatus status = ReadSome(connection.fd, received, static_cast<int>(left), result.error);
    if (status == ReadStatus::Closed) break;
    if (status == ReadStatus::Interrupted) {
      result.error = "interrupted";
      break;
    }
    if (status == ReadStatus::Failed || received.size() > kMaxAnswer) break;
  }
  CloseSocket(connection.fd);
  if (!sent) result.error = "sending the request failed";
  std::size_t headEnd = received.find("\r\n\r\n");
  if (!result.error.empty() || headEnd == std::string::npos || received.rfind("HTTP/1.", 0) != 0 ||
      received.size() < 12) {
    if (result.error.empty()) {
      result.foreign = true;
      result.error = "the answer is not HTTP";
    }
    return result;
  }
  result.status = std::atoi(received.substr(9, 3).c_str());
  result.body = received.substr(headEnd + 4);
  result.answered = true;
  return result;
}

std::string PercentEscaped(std::string_view value, std::string_view plain) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        plain.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

}  // namespace monitor
