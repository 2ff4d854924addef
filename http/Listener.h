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

// An HTTP port on 127.0.0.1 and the clients connected to it, served from the
// main loop: every call returns at once, whatever a client does. The poller
// reports the listener and each client by a token of its own. The port takes
// whole requests and sends whole answers; what a request means is the
// caller's (AnswerWaiting).
//
// Nobody can keep the operator out by holding places: a newcomer is never
// turned away while a place holds a connection that is not being answered.
// Over its address's share, it takes the place of one of that address's
// connections; with every place taken, of the address holding the most.
// Finished ones (answered, waiting for the peer's close) go first, one still
// being written to last, and among those being read the one heard from
// least recently: a request that is coming keeps its place over a silent
// connection. A connection is read before it is given up, so a request that
// came while newcomers waited is answered, never thrown away. A client that
// sends its request with its connect, as every scraper, browser and the
// monitor tool does, is read in the turn it is accepted and answered at once.
class Listener {
 public:
  // Room for the scrapers, the health probes, a status page or two (a browser
  // asks for its files on up to six connections) and the monitor tool, all
  // at once, with room to spare for whoever holds places for nothing.
  static constexpr int kMaxConnections = 64;
  // The poller reports the listener by the first of the tokens its owner
  // gives it, and each connection by one of those that follow.
  static constexpr std::uint32_t kTokenCount = 1 + kMaxConnections;
  // Places one peer address may hold. On this loopback-only port every local
  // program is 127.0.0.1 unless it picks another 127.x address, so this keeps
  // a flood from one address off half the places; the eviction below is what
  // keeps the operator in.
  static constexpr int kMaxPerAddress = kMaxConnections / 2;
  // A request head this long without its end is answered 400. A browser
  // sends the cookies of every other local web program: they count too.
  static constexpr std::size_t kRequestLimit = 8192;
  // A longer body is answered 413 without being read.
  static constexpr std::size_t kBodyLimit = 16384;
  // From its accept: a request not whole by then gets a 408 (nothing at all
  // came: the connection is closed). Every client of this port sends its
  // request at once.
  static constexpr std::uint32_t kRequestTimeLimitMs = 1000;
  // From its accept; a connection still connected after this is closed.
  static constexpr std::uint32_t kConnectionTimeLimitMs = 5000;
  // What a finished client may still send is read and dropped up to this;
  // beyond it the connection is closed (a body too large is never read whole).
  static constexpr std::size_t kDrainLimit = 65536;

  using Answerer = std::function<Answer(const Request&)>;

  Listener();
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Listens on 127.0.0.1:port, reported by kTokenCount tokens from
  // firstToken on: 1, or -1 when the port cannot be opened.
  int Open(platform::Poller* watcher, int port, std::uint32_t firstToken);
  // Closes the listener and every connection; call before the poller goes.
  void Close();
  // The listening socket, to hand over to a new process; kInvalidSocket when closed.
  platform::SocketHandle ListenerSocket() const { return listener; }
  // Listens on a socket handed over by another process, already listening.
  void TakeOver(platform::Poller* watcher, platform::SocketHandle socket, std::uint32_t firstToken);
  bool IsOpen() const { return listener != platform::kInvalidSocket; }

  bool OwnsToken(std::uint32_t token) const { return token - firstToken < kTokenCount; }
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
    std::uint32_t address = 0;  // the peer's IPv4 address
    std::uint64_t heard = 0;    // accepts and reads counted: the least recently heard from has the lowest
    platform::Tick acceptedTick = 0;
    std::string request;
    std::size_t headLength = 0;  // 0 until the head is whole
    Request parsed;
    std::string response;
    std::size_t sent = 0;
    std::size_t drained = 0;
  };

  void Accept();
  // The place a newcomer of `address` takes: a free one, or one made free.
  Connection* PlaceFor(std::uint32_t address);
  // The connection of `address` to give up, once read; null when none may go.
  Connection* Evictable(std::uint32_t address);
  // The one of `address` needed least now; null when none may go.
  Connection* LeastNeeded(std::uint32_t address);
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
  std::uint32_t firstToken = 0;  // the listener's; its connections' follow
  platform::SocketHandle listener = platform::kInvalidSocket;
  Connection connections[kMaxConnections];
  std::uint64_t heardCount = 0;
};

}  // namespace http
