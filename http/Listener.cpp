#include "http/Listener.h"

#include <unordered_map>
#include <utility>

#include "http/Json.h"

namespace http {
namespace {

// A flood of connects waits here until the loop's next turn takes it; a
// queue that is full drops the next client's connect, which then waits a
// second or more to try again.
constexpr int kListenBacklog = Listener::kMaxConnections;

bool WouldBlock() { return platform::WSAGetLastError() == platform::kWouldBlock; }

}  // namespace

Listener::Listener() : libraryStarted(platform::WSAStartup() == 0) {}

Listener::~Listener() {
  Close();
  if (libraryStarted) platform::WSACleanup();
}

int Listener::Open(platform::Poller* watcher, int port, std::uint32_t first) {
  Close();
  poller = watcher;
  firstToken = first;
  listener = platform::OpenTcpSocket();
  if (listener == platform::kInvalidSocket) return -1;
  if (platform::BindPort(listener, port, platform::BindScope::LoopbackOnly) == platform::kSocketError ||
      platform::ListenSocket(listener, kListenBacklog) == platform::kSocketError ||
      !poller->Watch(listener, firstToken)) {
    platform::CloseSocket(listener);
    listener = platform::kInvalidSocket;
    return -1;
  }
  return 1;
}

void Listener::TakeOver(platform::Poller* watcher, platform::SocketHandle socket, std::uint32_t first) {
  Close();
  poller = watcher;
  firstToken = first;
  listener = socket;
  // Watched at the next turn of the wait; a refusal leaves it to the next one.
  poller->Watch(listener, firstToken);
}

void Listener::Close() {
  for (Connection& connection : connections) CloseConnection(connection);
  if (listener == platform::kInvalidSocket) return;
  poller->Unwatch(listener);
  platform::CloseSocket(listener);
  listener = platform::kInvalidSocket;
}

void Listener::ServeReady(std::uint32_t token) {
  if (token == firstToken) {
    Accept();
    return;
  }
  Connection& connection = connections[token - firstToken - 1];
  if (connection.stage == Stage::Reading) ReadRequest(connection);
  if (connection.stage == Stage::Closing) Drain(connection);
}

void Listener::Accept() {
  // As many as wait, up to a bound: a turn never goes to one port alone.
  for (int taken = 0; taken < kMaxConnections && IsOpen(); ++taken) {
    std::uint32_t address = 0;
    platform::SocketHandle socket = platform::AcceptSocket(listener, &address);
    if (socket == platform::kInvalidSocket) return;
    Connection* place = PlaceFor(address);
    if (place == nullptr) {
      platform::CloseSocket(socket);
      continue;
    }
    Connection& connection = *place;
    connection = Connection{};
    connection.stage = Stage::Reading;
    connection.socket = socket;
    connection.address = address;
    connection.heard = ++heardCount;
    connection.acceptedTick = platform::timeGetTime();
    Watch(connection, true);
    // Its request has most often come with it: read now, answered this turn.
    if (connection.stage == Stage::Reading) ReadRequest(connection);
  }
}

Listener::Connection* Listener::PlaceFor(std::uint32_t address) {
  int held = 0;
  Connection* free = nullptr;
  std::unordered_map<std::uint32_t, int> holders;
  for (Connection& connection : connections) {
    if (connection.stage == Stage::Free) {
      if (free == nullptr) free = &connection;
      continue;
    }
    held += connection.address == address ? 1 : 0;
    ++holders[connection.address];
  }
  if (held < kMaxPerAddress && free != nullptr) return free;
  std::uint32_t yielding = address;
  if (held < kMaxPerAddress) {
    // Every place taken: the address that holds the most gives one up.
    int most = 0;
    for (const auto& [holder, count] : holders) {
      if (count > most) {
        most = count;
        yielding = holder;
      }
    }
  }
  Connection* victim = Evictable(yielding);
  if (victim != nullptr) CloseConnection(*victim);
  return victim;
}

Listener::Connection* Listener::Evictable(std::uint32_t address) {
  // Each round reads the one it would give up: bytes that came since the
  // poller last told make it the most recently heard, or its request whole.
  for (int round = 0; round <= kMaxConnections; ++round) {
    Connection* victim = LeastNeeded(address);
    if (victim == nullptr || victim->stage != Stage::Reading) return victim;
    std::uint64_t heard = victim->heard;
    ReadRequest(*victim);
    // Gone meanwhile: its place is free. Unheard: it goes.
    if (victim->stage == Stage::Free || (victim->stage == Stage::Reading && victim->heard == heard)) return victim;
  }
  return nullptr;
}

Listener::Connection* Listener::LeastNeeded(std::uint32_t address) {
  // Rank: finished, then being read, then being written to; within a rank
  // the least recently heard from.
  auto rank = [](const Connection& connection) {
    return connection.stage == Stage::Closing ? 0 : connection.stage == Stage::Reading ? 1 : 2;
  };
  Connection* victim = nullptr;
  for (Connection& connection : connections) {
    if (connection.stage == Stage::Free || connection.stage == Stage::Waiting || connection.address != address) continue;
    if (victim == nullptr || rank(connection) < rank(*victim) ||
        (rank(connection) == rank(*victim) && connection.heard < victim->heard)) {
      victim = &connection;
    }
  }
  return victim;
}

void Listener::ReadRequest(Connection& connection) {
  // Never more than the head's limit, then never more than the body.
  std::size_t wanted = connection.headLength == 0 ? kRequestLimit - connection.request.size()
                                               : connection.headLength + connection.parsed.contentLength -
                                                     connection.request.size();
  char buffer[4096];
  int room = static_cast<int>(wanted < sizeof buffer ? wanted : sizeof buffer);
  int taken = platform::ReceiveBytes(connection.socket, buffer, room);
  if (taken == platform::kSocketError && WouldBlock()) return;
  if (taken <= 0) {
    CloseConnection(connection);  // gone before its request was whole
    return;
  }
  connection.request.append(buffer, static_cast<std::size_t>(taken));
  connection.heard = ++heardCount;
  if (connection.headLength == 0) {
    std::string error;
    switch (ParseRequestHead(connection.request, kRequestLimit, connection.parsed, connection.headLength, error)) {
      case HeadVerdict::Incomplete:
        return;
      case HeadVerdict::Bad:
        Respond(connection, JsonError(400, error));
        return;
      case HeadVerdict::Whole:
        JudgeBody(connection);
        if (connection.stage != Stage::Reading) return;
        break;
    }
  }
  std::size_t end = connection.headLength + connection.parsed.contentLength;
  if (connection.request.size() < end) return;
  connection.parsed.body = connection.request.substr(connection.headLength, connection.parsed.contentLength);
  connection.parsed.peerAddress = connection.address;
  // The request is composed into an answer by the caller, from the server as it stands now.
  connection.stage = Stage::Waiting;
  Watch(connection, false);
}

void Listener::JudgeBody(Connection& connection) {
  const Request& request = connection.parsed;
  if (request.hasTransferEncoding) {
    Respond(connection, JsonError(411, "send the body with Content-Length, not Transfer-Encoding"));
  } else if (!request.hasContentLength && (request.method == "POST" || request.method == "PUT")) {
    Respond(connection, JsonError(411, "a request with a body needs Content-Length"));
  } else if (request.contentLength > kBodyLimit) {
    Respond(connection, JsonError(413, "the body is longer than " + std::to_string(kBodyLimit) + " bytes"));
  }
}

bool Listener::HasRequestsWaiting() const {
  for (const Connection& connection : connections) {
    if (connection.stage == Stage::Waiting) return true;
  }
  return false;
}

void Listener::AnswerWaiting(const Answerer& answer) {
  for (Connection& connection : connections) {
    if (connection.stage != Stage::Waiting) continue;
    Respond(connection, answer(connection.parsed));
  }
}

void Listener::Respond(Connection& connection, const Answer& answer) {
  connection.stage = Stage::Writing;
  connection.response = ResponseText(answer);
  connection.sent = 0;
  std::string().swap(connection.request);
  connection.parsed = Request{};
  // Whatever the connection sends from now on is not looked at until all is sent.
  Watch(connection, false);
  Flush(connection);
}

// As much of the response as the socket takes now; the rest waits for a pass.
void Listener::Flush(Connection& connection) {
  while (connection.sent < connection.response.size()) {
    int length = static_cast<int>(connection.response.size() - connection.sent);
    int sent = platform::SendBytes(connection.socket, connection.response.data() + connection.sent, length);
    if (sent == platform::kSocketError && WouldBlock()) return;
    if (sent <= 0) {
      CloseConnection(connection);
      return;
    }
    connection.sent += static_cast<std::size_t>(sent);
  }
  // A close right now could throw away what the peer has not read yet: end
  // our side and let the peer close first.
  std::string().swap(connection.response);
  if (platform::ShutdownSend(connection.socket) == platform::kSocketError) {
    CloseConnection(connection);
    return;
  }
  connection.stage = Stage::Closing;
  Watch(connection, true);
}

// Reads and drops what a finished connection still sends, until its close.
void Listener::Drain(Connection& connection) {
  char buffer[4096];
  int taken = platform::ReceiveBytes(connection.socket, buffer, static_cast<int>(sizeof buffer));
  if (taken == platform::kSocketError && WouldBlock()) return;
  if (taken > 0) connection.drained += static_cast<std::size_t>(taken);
  if (taken <= 0 || connection.drained > kDrainLimit) CloseConnection(connection);
}

void Listener::ServePass() {
  platform::Tick now = platform::timeGetTime();
  for (Connection& connection : connections) {
    if (connection.stage == Stage::Free) continue;
    std::uint32_t age = platform::ElapsedMs(now, connection.acceptedTick);
    if (connection.stage == Stage::Reading && age > kRequestTimeLimitMs) {
      // Half a request gets told why nothing comes; a silent peer just goes.
      if (connection.request.empty()) {
        CloseConnection(connection);
      } else {
        Respond(connection, JsonError(408, "the request did not arrive whole within " +
                                               std::to_string(kRequestTimeLimitMs / 1000) + " s"));
      }
      continue;
    }
    if (age > kConnectionTimeLimitMs) {
      CloseConnection(connection);
      continue;
    }
    if (connection.stage == Stage::Writing) Flush(connection);
  }
}

int Listener::ConnectionCount() const {
  int count = 0;
  for (const Connection& connection : connections) count += connection.stage != Stage::Free ? 1 : 0;
  return count;
}

void Listener::Watch(Connection& connection, bool wanted) {
  if (wanted == connection.watched) return;
  if (wanted) {
    connection.watched = poller->Watch(connection.socket, TokenOf(connection));
    // Unwatched, it would never be read: give it up rather than keep it to its time-out.
    if (!connection.watched) CloseConnection(connection);
    return;
  }
  poller->Unwatch(connection.socket);
  connection.watched = false;
}

void Listener::CloseConnection(Connection& connection) {
  if (connection.stage == Stage::Free) return;
  if (connection.watched) poller->Unwatch(connection.socket);
  platform::CloseSocket(connection.socket);
  connection = Connection{};
}

std::uint32_t Listener::TokenOf(const Connection& connection) const {
  return firstToken + 1 + static_cast<std::uint32_t>(&connection - connections);
}

}  // namespace http
