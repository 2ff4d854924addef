#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Poller.h"
#include "platform/Sockets.h"
#include "platform/Tick.h"

namespace server {

// The metrics listener on 127.0.0.1 and the few scrapers connected to it,
// served from the main loop: every call returns at once, whatever a scraper
// does. The poller reports the listener and each scraper by a token of its
// own; one accept or one read per readiness.
class MetricsPort {
 public:
  static constexpr std::uint32_t kListenerToken = 0xFFFFFF10u;
  static constexpr std::uint32_t kFirstScraperToken = 0xFFFFFF11u;
  // More at once are accepted and closed at once.
  static constexpr int kMaxScrapers = 4;
  // A request head this long without its end is answered 400.
  static constexpr std::size_t kRequestLimit = 2048;
  // From its accept; a scraper still connected after this is closed.
  static constexpr std::uint32_t kScraperTimeLimitMs = 5000;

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
  // Scrapers whose GET /metrics waits for the text.
  bool HasRequestsWaiting() const;
  // Answers every waiting GET /metrics with this exposition text.
  void AnswerWaiting(const std::string& body);
  // Once per pass: sends what did not go out before, and closes the
  // scrapers that have had their time.
  void ServePass();

  int ScraperCount() const;

 private:
  enum class Stage {
    Free,
    Reading,  // the request head is coming
    Waiting,  // GET /metrics, the text not composed yet
    Writing,  // the response is going out
    Closing,  // all sent and our side ended: waiting for the peer's close
  };
  struct Scraper {
    Stage stage = Stage::Free;
    platform::SocketHandle socket = platform::kInvalidSocket;
    bool watched = false;
    platform::Tick acceptedTick = 0;
    std::string request;
    std::string response;
    std::size_t sent = 0;
  };

  void Accept();
  void ReadRequest(Scraper& scraper);
  void Drain(Scraper& scraper);
  void Respond(Scraper& scraper, std::string response);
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
