// Any byte stream, cut into any pieces, through the real connection code on a
// loopback connection, checked against a model of the framing rules.
//
// Input: one flags byte (bit 0: the peer closes at the end; bit 1: the
// connection is attached to a poller; bits 2-5: how many cuts), two bytes per
// cut (the length of the piece before it, little endian, taken modulo what is
// left), then the stream.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "LoopbackPeer.h"
#include "net/ClientConnection.h"
#include "platform/Poller.h"

namespace {

// Far below the socket buffers, so that a peer's writes never wait, even
// for a connection that has stopped reading.
constexpr std::size_t kMaxStream = 16384;

void Fail(const char* what) {
  std::fprintf(stderr, "framing: %s\n", what);
  std::abort();
}

// What the rules make of the whole stream: its messages, and how it ends.
struct Framing {
  struct Message {
    std::size_t offset;
    std::size_t length;  // without the NUL
  };
  std::vector<Message> messages;
  bool silenced = false;  // 512 bytes without a NUL
  bool partial = false;   // a message that never got its NUL
};

Framing FrameByRules(const std::uint8_t* stream, std::size_t size) {
  Framing framing;
  std::size_t position = 0;
  while (position < size) {
    std::size_t scan = std::min<std::size_t>(size - position, net::kMessageSize);
    const void* nul = std::memchr(stream + position, 0, scan);
    if (nul == nullptr) {
      (size - position >= static_cast<std::size_t>(net::kMessageSize) ? framing.silenced : framing.partial) = true;
      break;
    }
    std::size_t length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - (stream + position));
    framing.messages.push_back({position, length});
    position += length + 1;
  }
  return framing;
}

// One listening connection, plain or attached to a poller, kept for the
// whole run: each input gets a fresh peer and a reset afterwards.
struct Endpoint {
  platform::Poller poller;  // first: the connection unwatches its socket as it goes
  net::ClientConnection connection;
  bool polled = false;
  int port = -1;
};

Endpoint plain;
Endpoint polled;

bool PrepareOnce() {
  polled.polled = true;
  if (!polled.poller.Open()) return false;
  polled.connection.AttachPoller(&polled.poller, 1);
  plain.port = fuzzing::ListenOnFreePort(plain.connection);
  polled.port = fuzzing::ListenOnFreePort(polled.connection);
  return plain.port > 0 && polled.port > 0;
}

// True once the connection has taken a newly connected peer.
bool AcceptPeer(Endpoint& endpoint) {
  std::uint32_t tokens[4];
  for (int attempt = 0; attempt < 2000; ++attempt) {
    if (endpoint.polled) {
      if (endpoint.poller.Wait(1, tokens, 4) <= 0) continue;
      endpoint.connection.OnReady(platform::kReadable);
    }
    if (endpoint.connection.AcceptClient() == 1) return true;
    if (!endpoint.polled) usleep(500);
  }
  return false;
}

class Run {
 public:
  Run(Endpoint& endpoint, const std::uint8_t* stream, std::size_t size, bool closes)
      : endpoint_(endpoint), stream_(stream), framing_(FrameByRules(stream, size)) {
    closeExpected_ = closes && !framing_.silenced && !framing_.partial;
  }

  void Wrote(std::size_t bytes) { written_ += bytes; }
  void ShutDown() { shutDown_ = true; }

  // Takes messages until the connection has nothing more to give for now:
  // 0, or -1 once it has reported the close.
  int Drain() {
    net::ClientConnection& connection = endpoint_.connection;
    std::uint32_t tokens[4];
    // Each call takes a message or reads; a bounded stream needs far fewer.
    for (int call = 0; call < 100000; ++call) {
      bool ready = false;
      if (endpoint_.polled) {
        int count = endpoint_.poller.Wait(0, tokens, 4);
        if (count < 0) Fail("the poller failed");
        ready = count > 0;
        if (ready) connection.OnReady(platform::kReadable);
      }
      // As in the server: the connection keeps its own watch, nobody re-arms it.
      int result = connection.ReceiveMessage();
      Check(result);
      if (result == -1) return -1;
      if (result == 0 && !ready) return 0;
    }
    Fail("the connection keeps reporting input it never delivers");
    return 0;
  }

  bool ReachedTheEnd() const {
    return received_ == framing_.messages.size() && (!closeExpected_ || sawClose_);
  }

 private:
  void Check(int result) {
    const char* message = endpoint_.connection.message;
    if (result > 0) {
      if (received_ >= framing_.messages.size()) Fail("a message the rules do not frame");
      Framing::Message expected = framing_.messages[received_++];
      if (static_cast<std::size_t>(result) != expected.length + 1) Fail("a message of the wrong length");
      if (std::memcmp(message, stream_ + expected.offset, expected.length) != 0) Fail("a message with other bytes");
      if (message[expected.length] != '\0') Fail("a message without its NUL");
      if (expected.offset + expected.length + 1 > written_) Fail("a message before its NUL was sent");
    } else if (result == 0) {
      if (message[0] != '\0') Fail("no message, but text left in the buffer");
    } else if (result == -1) {
      if (!closeExpected_ || !shutDown_ || received_ != framing_.messages.size()) Fail("a close reported too early");
      sawClose_ = true;
    } else {
      Fail("a result outside -1..512");
    }
  }

  Endpoint& endpoint_;
  const std::uint8_t* stream_;
  Framing framing_;
  bool closeExpected_ = false;
  std::size_t written_ = 0;
  std::size_t received_ = 0;
  bool shutDown_ = false;
  bool sawClose_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = PrepareOnce();
  if (!ready) Fail("no loopback port to listen on");
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const bool closes = (flags & 1) != 0;
  Endpoint& endpoint = (flags & 2) != 0 ? polled : plain;
  const std::size_t cuts = (flags >> 2) & 15;
  const std::size_t header = std::min(size, 1 + 2 * cuts);
  const std::uint8_t* stream = data + header;
  const std::size_t streamSize = std::min(size - header, kMaxStream);

  int peer = fuzzing::ConnectPeer(endpoint.port);
  if (peer < 0) {
    // Somebody took the port while the reset had it closed: move on.
    endpoint.port = fuzzing::ListenOnFreePort(endpoint.connection);
    peer = fuzzing::ConnectPeer(endpoint.port);
  }
  if (peer < 0 || !AcceptPeer(endpoint)) Fail("the connection never took its peer");

  Run run(endpoint, stream, streamSize, closes);
  std::size_t sent = 0;
  for (std::size_t cut = 0; cut <= cuts; ++cut) {
    std::size_t left = streamSize - sent;
    std::size_t piece = left;
    if (cut < cuts) {
      std::size_t at = 1 + 2 * cut;
      unsigned value = (at < header ? data[at] : 0u) | (at + 1 < header ? data[at + 1] << 8 : 0u);
      piece = value % (left + 1);
    }
    if (fuzzing::WriteSome(peer, stream + sent, piece) != static_cast<long>(piece)) Fail("the peer could not write");
    sent += piece;
    run.Wrote(piece);
    run.Drain();
  }
  if (closes) {
    ::shutdown(peer, SHUT_WR);
    run.ShutDown();
  }
  // Loopback delivers as it sends; the wait is only for a machine under load.
  for (int wait = 0; wait < 2000 && !run.ReachedTheEnd(); ++wait) {
    if (run.Drain() == 0 && !run.ReachedTheEnd()) usleep(1000);
  }
  if (!run.ReachedTheEnd()) Fail("messages or the close never came");
  // Whatever the end, it stays: silence stays silent, a close stays closed.
  for (int again = 0; again < 2; ++again) run.Drain();

  fuzzing::AbortPeer(peer);
  endpoint.connection.ResetConnection();
  return 0;
}
