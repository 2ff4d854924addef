#pragma once
#include <string>
#include <string_view>

// A TCP client for the server's framing: every message is a text of up to
// 511 bytes followed by one NUL byte.
namespace monitor {

class LineClient {
 public:
  enum class Result { Message, Timeout, Closed, Interrupted, Failed };

  LineClient() = default;
  ~LineClient();
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;

  // False with Error() set; Refused() tells a refused connection apart.
  bool Connect(const std::string& host, int port);
  bool Send(std::string_view text);
  // The next whole message into `message`, waiting up to timeoutMs
  // (negative: no limit).
  Result Receive(std::string& message, int timeoutMs);

  bool Refused() const { return refused_; }
  const std::string& Error() const { return error_; }

 private:
  int fd_ = -1;
  bool refused_ = false;
  std::string error_;
  std::string pending_;  // bytes read past the last whole message
};

}  // namespace monitor
