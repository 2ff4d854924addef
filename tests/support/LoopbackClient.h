#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// A game client, monitor or reset trigger on 127.0.0.1 for tests. Every wait
// is bounded, so a test that goes wrong fails instead of hanging.
class LoopbackClient {
 public:
  LoopbackClient() = default;
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;
  LoopbackClient(LoopbackClient&& other) noexcept;

  // receiveBufferBytes > 0 makes the client's window small, so that a client
  // that stops reading backs the server's sends up quickly.
  bool Connect(int port, int receiveBufferBytes = 0);
  // Another address of the loopback range, such as 127.0.0.2.
  bool ConnectTo(const char* address, int port);
  // To 127.0.0.1, from another address of the loopback range: another host.
  bool ConnectFrom(const char* source, int port);
  bool IsOpen() const { return fd_ >= 0; }
  // The text and its NUL: one message.
  bool Send(std::string_view text);
  // Bytes as they are, for framing tests.
  bool SendRaw(std::string_view bytes);
  // The next whole message, or nothing when none arrives within timeoutMs.
  std::optional<std::string> Receive(int timeoutMs = 2000);
  // Every message that arrives until the line has been quiet for quietMs.
  std::vector<std::string> ReceiveAll(int quietMs = 100);
  // True when the server closes the connection within timeoutMs (messages
  // still on the way are read and dropped).
  bool WaitForClose(int timeoutMs = 2000);
  // Every byte up to the server's end of the stream, unframed; nothing when
  // the stream has not ended within timeoutMs (what came is kept for the
  // next call).
  std::optional<std::string> ReadUntilEnd(int timeoutMs);
  void Close();
  // Closes with a reset, as the system of a client that crashed does: the
  // server's next send to it fails.
  void Reset();

 private:
  bool Open(const char* address, int port, int receiveBufferBytes, const char* source = nullptr);

  int fd_ = -1;
  std::string pending_;  // bytes read past the last whole message
};

// Connects, trying again for a few seconds while a server that was just
// started opens its ports.
bool ConnectWhileStarting(LoopbackClient& client, int port);

// A base port with `count` free ports from it, for an in-process server.
int FindFreeBasePort(int count);

}  // namespace testing_support
