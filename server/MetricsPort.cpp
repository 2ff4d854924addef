#include "server/MetricsPort.h"

#include <utility>

#include "server/HttpRequest.h"

namespace server {
namespace {

// Fewer than a few scrapers ever wait; the rest are turned away after accept.
constexpr int kListenBacklog = 8;

std::string HttpResponse(const char* status, const char* contentType, const std::string& body,
                         const char* extraHeader = "") {
  std::string response = "HTTP/1.0 ";
  response += status;
  response += "\r\nContent-Type: ";
  response += contentType;
  response += "\r\nContent-Length: " + std::to_string(body.size());
  response += "\r\nConnection: close\r\n";
  response += extraHeader;
  response += "\r\n";
  response += body;
  return response;
}

std::string PlainResponse(const char* status, const char* extraHeader = "") {
  return HttpResponse(status, "text/plain; charset=utf-8", std::string(status) + "\n", extraHeader);
}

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
  char buffer[kRequestLimit];
  int room = static_cast<int>(kRequestLimit - scraper.request.size());
  int taken = platform::ReceiveBytes(scraper.socket, buffer, room);
  if (taken == platform::kSocketError && WouldBlock()) return;
  if (taken <= 0) {
    CloseScraper(scraper);  // gone before its request was whole
    return;
  }
  scraper.request.append(buffer, static_cast<std::size_t>(taken));
  switch (JudgeRequest(scraper.request, kRequestLimit)) {
    case RequestVerdict::Incomplete:
      return;
    case RequestVerdict::Metrics:
      // The text is composed by the caller, from the server as it stands now.
      scraper.stage = Stage::Waiting;
      Watch(scraper, false);
      return;
    case RequestVerdict::NotFound:
      Respond(scraper, PlainResponse("404 Not Found"));
      return;
    case RequestVerdict::MethodNotAllowed:
      Respond(scraper, PlainResponse("405 Method Not Allowed", "Allow: GET\r\n"));
      return;
    case RequestVerdict::BadRequest:
      Respond(scraper, PlainResponse("400 Bad Request"));
      return;
  }
}

bool MetricsPort::HasRequestsWaiting() const {
  for (const Scraper& scraper : scrapers) {
    if (scraper.stage == Stage::Waiting) return true;
  }
  return false;
}

void MetricsPort::AnswerWaiting(const std::string& body) {
  for (Scraper& scraper : scrapers) {
    if (scraper.stage != Stage::Waiting) continue;
    Respond(scraper, HttpResponse("200 OK", "text/plain; version=0.0.4; charset=utf-8", body));
  }
}

void MetricsPort::Respond(Scraper& scraper, std::string response) {
  scraper.stage = Stage::Writing;
  scraper.response = std::move(response);
  scraper.sent = 0;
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
  char buffer[512];
  int taken = platform::ReceiveBytes(scraper.socket, buffer, static_cast<int>(sizeof buffer));
  if (taken == platform::kSocketError && WouldBlock()) return;
  if (taken <= 0) CloseScraper(scraper);
}

void MetricsPort::ServePass() {
  platform::Tick now = platform::timeGetTime();
  for (Scraper& scraper : scrapers) {
    if (scraper.stage == Stage::Free) continue;
    if (platform::ElapsedMs(now, scraper.acceptedTick) > kScraperTimeLimitMs) {
      CloseScraper(scraper);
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
