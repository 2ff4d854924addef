#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Poller.h"
#include "platform/Sockets.h"
#include "platform/Tick.h"
#include "http/Answer.h"
#include "http/Request.h"

namespace http {

// An HTTP port on 127.0.0.1 and the few clients connected to it, served from
// the main loop: every call returns at once, whatever a client does. The poller reports the listener and each
// client by a token of its own; one accept or one read per readiness. The
// port takes whole requests and sends whole answers; what a request means is
// the caller's (AnswerWaiting).
class Listener {
 public:
  static constexpr std::uint32_t kListenerToken = 0xFFFFFF10u;
  static constexpr std::uint32_t kFirstConnectionToken = 0xFFFFFF11u;
  // More at once are accepted and closed at once. A browser opening the
  // status page asks for its files on up to six connections of its own.
  static constexpr int kMaxConnections = 8;
  // A request head this long without its end is answered 400. A browser
  // sends the cookies of every other local web program: they count too.
  static constexpr std::size_t kRequestLimit = 8192;
  // A longer body is answered 413 without being read.
  static constexpr std::size_t kBodyLimit = 16384;
  // From its accept; a connection still connected after this is closed. One
  // whose request is unfinished by then first gets a 408, and this long again
  // to take it.
  static constexpr std::uint32_t kConnectionTimeLimitMs = 5000;
  static constexpr std::uint32_t kTimeoutAnswerMs = 1000;
  // What a finished client may still send is read and dropped up to this;
  // beyond it the connection is closed (a body too large is never read whole).
  static constexpr std::size_t kDrainLimit = 65536;

  using Answerer = std::function<Answer(const Request&)>;

  Listener();
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Listens on 127.0.0.1:port: 1, or -1 when the port cannot be opened.
  int Open(platform::Poller* watcher, int port);
  // Closes the listener and every connection; call before the poller goes.
  void Close();
  bool IsOpen() const { return listener != platform::kInvalidSocket; }

  static bool OwnsToken(std::uint32_t token) {
    return token >= kListenerToken && token < kFirstConnectionToken + kMaxConnections;
  }
  // The poller reported `token` readable.
  void ServeReady(std::uint32_t token);
  // Clients whose request is whole and waits for its answer.
  bool HasRequestsWaiting() const;
  // Answers every waiting request with what `answer` makes of it.
  void AnswerWaiting(const Answerer& answer);
  // Once per pass: sends what did not go out before, and closes the
  // connections that have had their time.
  void ServePass();

  int ConnectionCount() const;

 private:
  enum class Stage {
    Free,
    Reading,  // the request is coming
    Waiting,  // the request is whole, its answer not composed yet
    Writing,  // the response is going out
    Closing,  // all sent and our side ended: waiting for the peer's close
  };
  struct Connection {
    Stage stage = Stage::Free;
    platform::SocketHandle socket = platform::kInvalidSocket;
    bool watched = false;
    platform::Tick acceptedTick = 0;
    std::uint32_t timeLimitMs = kConnectionTimeLimitMs;
    std::string request;
    std::size_t headLength = 0;  // 0 until the head is whole
    Request parsed;
    std::string response;
    std::size_t sent = 0;
    std::size_t drained = 0;
  };

  void Accept();
  void ReadRequest(Connection& connection);
  // After the head: refuses a body that is not taken, or waits for it.
  void JudgeBody(Connection& connection);
  void Drain(Connection& connection);
  void Respond(Connection& connection, const Answer& answer);
  void Flush(Connection& connection);
  void Watch(Connection& connection, bool wanted);
  void CloseConnection(Connection& connection);
  std::uint32_t TokenOf(const Connection& connection) const;

  bool libraryStarted = false;
  platform::Poller* poller = nullptr;
  platform::SocketHandle listener = platform::kInvalidSocket;
  Connection connections[kMaxConnections];
};

}  // namespace http
