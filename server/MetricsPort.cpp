#include "server/MetricsPort.h"

#include <utility>

#include "server/Json.h"

namespace server {
namespace {

// Fewer than a few scrapers ever wait; the rest are turned away after accept.
constexpr int kListenBacklog = 8;

bool WouldBlock() { return platform::WSAGetLastError() == platform::kWouldBlock; }

}  // namespace

MetricsPort::MetricsPort() : libraryStarted(platform::WSAStartup() == 0) {}

MetricsPort::~MetricsPort() {
  Close();
  if (libraryStarted) platform::WSACleanup();
}

int MetricsPort::Open(platform::Poller* watcher, int port) {
  Close();
  poller = watcher;
  listener = platform::OpenTcpSocket();
  if (listener == platform::kInvalidSocket) return -1;
  if (platform::BindPort(listener, port, platform::BindScope::LoopbackOnly) == platform::kSocketError ||
      platform::ListenSocket(listener, kListenBacklog) == platform::kSocketError ||
      !poller->Watch(listener, kListenerToken)) {
    platform::CloseSocket(listener);
    listener = platform::kInvalidSocket;
    return -1;
  }
  return 1;
}

void MetricsPort::Close() {
  for (Scraper& scraper : scrapers) CloseScraper(scraper);
  if (listener == platform::kInvalidSocket) return;
  poller->Unwatch(listener);
  platform::CloseSocket(listener);
  listener = platform::kInvalidSocket;
}

void MetricsPort::ServeReady(std::uint32_t token) {
  if (token == kListenerToken) {
    Accept();
    return;
  }
  Scraper& scraper = scrapers[token - kFirstScraperToken];
  if (scraper.stage == Stage::Reading) ReadRequest(scraper);
  if (scraper.stage == Stage::Closing) Drain(scraper);
}

void MetricsPort::Accept() {
  if (!IsOpen()) return;
  std::uint32_t address = 0;
  platform::SocketHandle accepted = platform::AcceptSocket(listener, &address);
  if (accepted == platform::kInvalidSocket) return;
  for (Scraper& scraper : scrapers) {
    if (scraper.stage != Stage::Free) continue;
    scraper = Scraper{};
    scraper.stage = Stage::Reading;
    scraper.socket = accepted;
    scraper.acceptedTick = platform::timeGetTime();
    Watch(scraper, true);
    return;
  }
  platform::CloseSocket(accepted);  // enough scrapers already
}

void MetricsPort::ReadRequest(Scraper& scraper) {
  // Never more than the head's limit, then never more than the body.
  std::size_t wanted = scraper.headLength == 0 ? kRequestLimit - scraper.request.size()
                                               : scraper.headLength + scraper.parsed.contentLength -
                                                     scraper.request.size();
  char buffer[4096];
  int room = static_cast<int>(wanted < sizeof buffer ? wanted : sizeof buffer);
  int taken = platform::ReceiveBytes(scraper.socket, buffer, room);
  if (taken == platform::kSocketError && WouldBlock()) return;
  if (taken <= 0) {
    CloseScraper(scraper);  // gone before its request was whole
    return;
  }
  scraper.request.append(buffer, static_cast<std::size_t>(taken));
  if (scraper.headLength == 0) {
    std::string error;
    switch (ParseRequestHead(scraper.request, kRequestLimit, scraper.parsed, scraper.headLength, error)) {
      case HeadVerdict::Incomplete:
        return;
      case HeadVerdict::Bad:
        Respond(scraper, JsonError(400, error));
        return;
      case HeadVerdict::Whole:
        JudgeBody(scraper);
        if (scraper.stage != Stage::Reading) return;
        break;
    }
  }
  std::size_t end = scraper.headLength + scraper.parsed.contentLength;
  if (scraper.request.size() < end) return;
  scraper.parsed.body = scraper.request.substr(scraper.headLength, scraper.parsed.contentLength);
  // The request is composed into an answer by the caller, from the server as it stands now.
  scraper.stage = Stage::Waiting;
  Watch(scraper, false);
}

void MetricsPort::JudgeBody(Scraper& scraper) {
  const HttpRequest& request = scraper.parsed;
  if (request.hasTransferEncoding) {
    Respond(scraper, JsonError(411, "send the body with Content-Length, not Transfer-Encoding"));
  } else if (!request.hasContentLength && (request.method == "POST" || request.method == "PUT")) {
    Respond(scraper, JsonError(411, "a request with a body needs Content-Length"));
  } else if (request.contentLength > kBodyLimit) {
    Respond(scraper, JsonError(413, "the body is longer than " + std::to_string(kBodyLimit) + " bytes"));
  }
}

bool MetricsPort::HasRequestsWaiting() const {
  for (const Scraper& scraper : scrapers) {
    if (scraper.stage == Stage::Waiting) return true;
  }
  return false;
}

void MetricsPort::AnswerWaiting(const Answerer& answer) {
  for (Scraper& scraper : scrapers) {
    if (scraper.stage != Stage::Waiting) continue;
    Respond(scraper, answer(scraper.parsed));
  }
}

void MetricsPort::Respond(Scraper& scraper, const HttpAnswer& answer) {
  scraper.stage = Stage::Writing;
  scraper.response = HttpResponseText(answer);
  scraper.sent = 0;
  std::string().swap(scraper.request);
  scraper.parsed = HttpRequest{};
  // Whatever the scraper sends from now on is not looked at until all is sent.
  Watch(scraper, false);
  Flush(scraper);
}

// As much of the response as the socket takes now; the rest waits for a pass.
void MetricsPort::Flush(Scraper& scraper) {
  while (scraper.sent < scraper.response.size()) {
    int length = static_cast<int>(scraper.response.size() - scraper.sent);
    int sent = platform::SendBytes(scraper.socket, scraper.response.data() + scraper.sent, length);
    if (sent == platform::kSocketError && WouldBlock()) return;
    if (sent <= 0) {
      CloseScraper(scraper);
      return;
    }
    scraper.sent += static_cast<std::size_t>(sent);
  }
  // A close right now could throw away what the peer has not read yet: end
  // our side and let the peer close first.
  std::string().swap(scraper.response);
  if (platform::ShutdownSend(scraper.socket) == platform::kSocketError) {
    CloseScraper(scraper);
    return;
  }
  scraper.stage = Stage::Closing;
  Watch(scraper, true);
}

// Reads and drops what a finished scraper still sends, until its close.
void MetricsPort::Drain(Scraper& scraper) {
  char buffer[4096];
  int taken = platform::ReceiveBytes(scraper.socket, buffer, static_cast<int>(sizeof buffer));
  if (taken == platform::kSocketError && WouldBlock()) return;
  if (taken > 0) scraper.drained += static_cast<std::size_t>(taken);
  if (taken <= 0 || scraper.drained > kDrainLimit) CloseScraper(scraper);
}

void MetricsPort::ServePass() {
  platform::Tick now = platform::timeGetTime();
  for (Scraper& scraper : scrapers) {
    if (scraper.stage == Stage::Free) continue;
    if (platform::ElapsedMs(now, scraper.acceptedTick) > scraper.timeLimitMs) {
      // Half a request gets told why nothing comes; a silent peer just goes.
      if (scraper.stage == Stage::Reading && !scraper.request.empty()) {
        scraper.timeLimitMs += kTimeoutAnswerMs;
        Respond(scraper, JsonError(408, "the request did not arrive whole within " +
                                            std::to_string(kScraperTimeLimitMs / 1000) + " s"));
      } else {
        CloseScraper(scraper);
      }
      continue;
    }
    if (scraper.stage == Stage::Writing) Flush(scraper);
  }
}

int MetricsPort::ScraperCount() const {
  int count = 0;
  for (const Scraper& scraper : scrapers) count += scraper.stage != Stage::Free ? 1 : 0;
  return count;
}

void MetricsPort::Watch(Scraper& scraper, bool wanted) {
  if (wanted == scraper.watched) return;
  if (wanted) {
    scraper.watched = poller->Watch(scraper.socket, TokenOf(scraper));
    // Unwatched, it would never be read: give it up rather than keep it to its time-out.
    if (!scraper.watched) CloseScraper(scraper);
    return;
  }
  poller->Unwatch(scraper.socket);
  scraper.watched = false;
}

void MetricsPort::CloseScraper(Scraper& scraper) {
  if (scraper.stage == Stage::Free) return;
  if (scraper.watched) poller->Unwatch(scraper.socket);
  platform::CloseSocket(scraper.socket);
  scraper = Scraper{};
}

std::uint32_t MetricsPort::TokenOf(const Scraper& scraper) const {
  return kFirstScraperToken + static_cast<std::uint32_t>(&scraper - scrapers);
}

}  // namespace server
