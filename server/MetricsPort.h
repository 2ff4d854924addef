#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Poller.h"
#include "platform/Sockets.h"
#include "platform/Tick.h"
#include "server/HttpAnswer.h"
#include "server/HttpRequest.h"

namespace server {

// The HTTP listener on 127.0.0.1 (the metrics and the admin API) and the few
// clients connected to it, served from the main loop: every call returns at
// once, whatever a client does. The poller reports the listener and each
// client by a token of its own; one accept or one read per readiness. The
// port takes whole requests and sends whole answers; what a request means is
// the caller's (AnswerWaiting).
class MetricsPort {
 public:
  static constexpr std::uint32_t kListenerToken = 0xFFFFFF10u;
  static constexpr std::uint32_t kFirstScraperToken = 0xFFFFFF11u;
  // More at once are accepted and closed at once. A browser opening the
  // status page asks for its files on up to six connections of its own.
  static constexpr int kMaxScrapers = 8;
  // A request head this long without its end is answered 400. A browser
  // sends the cookies of every other local web program: they count too.
  static constexpr std::size_t kRequestLimit = 8192;
  // A longer body is answered 413 without being read.
  static constexpr std::size_t kBodyLimit = 16384;
  // From its accept; a scraper still connected after this is closed. One
  // whose request is unfinished by then first gets a 408, and this long again
  // to take it.
  static constexpr std::uint32_t kScraperTimeLimitMs = 5000;
  static constexpr std::uint32_t kTimeoutAnswerMs = 1000;
  // What a finished client may still send is read and dropped up to this;
  // beyond it the connection is closed (a body too large is never read whole).
  static constexpr std::size_t kDrainLimit = 65536;

  using Answerer = std::function<HttpAnswer(const HttpRequest&)>;

  MetricsPort();
  ~MetricsPort();
  MetricsPort(const MetricsPort&) = delete;
  MetricsPort& operator=(const MetricsPort&) = delete;

  // Listens on 127.0.0.1:port: 1, or -1 when the port cannot be opened.
  int Open(platform::Poller* watcher, int port);
  // Closes the listener and every scraper; call before the poller goes.
  void Close();
  bool IsOpen() const { return listener != platform::kInvalidSocket; }

  static bool OwnsToken(std::uint32_t token) {
    return token >= kListenerToken && token < kFirstScraperToken + kMaxScrapers;
  }
  // The poller reported `token` readable.
  void ServeReady(std::uint32_t token);
  // Clients whose request is whole and waits for its answer.
  bool HasRequestsWaiting() const;
  // Answers every waiting request with what `answer` makes of it.
  void AnswerWaiting(const Answerer& answer);
  // Once per pass: sends what did not go out before, and closes the
  // scrapers that have had their time.
  void ServePass();

  int ScraperCount() const;

 private:
  enum class Stage {
    Free,
    Reading,  // the request is coming
    Waiting,  // the request is whole, its answer not composed yet
    Writing,  // the response is going out
    Closing,  // all sent and our side ended: waiting for the peer's close
  };
  struct Scraper {
    Stage stage = Stage::Free;
    platform::SocketHandle socket = platform::kInvalidSocket;
    bool watched = false;
    platform::Tick acceptedTick = 0;
    std::uint32_t timeLimitMs = kScraperTimeLimitMs;
    std::string request;
    std::size_t headLength = 0;  // 0 until the head is whole
    HttpRequest parsed;
    std::string response;
    std::size_t sent = 0;
    std::size_t drained = 0;
  };

  void Accept();
  void ReadRequest(Scraper& scraper);
  // After the head: refuses a body that is not taken, or waits for it.
  void JudgeBody(Scraper& scraper);
  void Drain(Scraper& scraper);
  void Respond(Scraper& scraper, const HttpAnswer& answer);
  void Flush(Scraper& scraper);
  void Watch(Scraper& scraper, bool wanted);
  void CloseScraper(Scraper& scraper);
  std::uint32_t TokenOf(const Scraper& scraper) const;

  bool libraryStarted = false;
  platform::Poller* poller = nullptr;
  platform::SocketHandle listener = platform::kInvalidSocket;
  Scraper scrapers[kMaxScrapers];
};

}  // namespace server
