#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace testing_support {

// The server's end of one accepted connection, with bounded waits.
class StandInPeer {
 public:
  explicit StandInPeer(int fd) : fd_(fd) {}
  // The text and its NUL; false once the other end has gone.
  bool Send(std::string_view text);
  // Bytes as they are: another program's answer.
  bool SendRaw(std::string_view bytes);
  // The next whole message, or nothing when none arrives within timeoutMs.
  std::optional<std::string> Receive(int timeoutMs);
  // True when the other end closes within timeoutMs.
  bool WaitForClose(int timeoutMs);

 private:
  int fd_;
  std::string pending_;
};

// A loopback listener on a free port that plays the server's side of an
// operator port, for tests of the operator tool.
class StandInPort {
 public:
  using Script = std::function<void(StandInPeer&)>;

  StandInPort();  // listens, but accepts nothing until Serve
  ~StandInPort();
  StandInPort(const StandInPort&) = delete;
  StandInPort& operator=(const StandInPort&) = delete;

  int Port() const { return port_; }
  // Accepts one connection within 5 s, on a thread of its own, plays the
  // script on it and closes it.
  void Serve(Script script);
  // Waits until the script has ended.
  void Join();
  // A connection waits in the backlog, not accepted.
  bool ConnectionWaiting() const;

  // A port that was free a moment ago: connecting to it is refused.
  static int RefusingPort();

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace testing_support
