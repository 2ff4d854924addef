// Any bytes as a request to the admin port, through the head parser and the
// admin API's answer, on a server with clients in the lobby and in a
// session. "@TOKEN@" in the input stands for the server's token, so that the
// paths behind it are reached too. Every answer must be a status the API
// sends and, when it says JSON, valid JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "admin/AdminPlane.h"
#include "admin/Routes.h"
#include "http/Listener.h"
#include "server/ServerState.h"
#include "session/GameSession.h"

namespace {

constexpr const char* kToken = "fuzz-admin-token-0123456789";

// The server and its plane, made once and never freed.
struct Served {
  server::ServerState state;
  admin::AdminPlane plane{server::ServerControl(state)};
};

Served& Server() {
  static Served* served = [] {
    auto* made = new Served();
    made->state.CreateSlots(6);
    made->plane.token = kToken;  // no ban file: the bans stay in memory
    session::GameSession& game = made->state.sessionList.Append(std::make_unique<session::GameSession>());
    game.number = 1;
    game.playerCount = 2;
    for (int p = 0; p < 2; ++p) {
      game.slots[p].clientIndex = p;
      game.slots[p].active = 1;
      made->state.seats[static_cast<std::size_t>(p)] = session::Seat{&game, p};
    }
    std::snprintf(game.slots[0].name, sizeof game.slots[0].name, "n\xe9\x01\"\\");
    return made;
  }();
  return *served;
}

std::string WithToken(std::string text) {
  for (std::size_t at; (at = text.find("@TOKEN@")) != std::string::npos;) text.replace(at, 7, kToken);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Served& served = Server();
  served.state.bans = bans::BanList{};
  std::string received = WithToken(std::string(reinterpret_cast<const char*>(data), size));
  http::Request request;
  std::size_t headLength = 0;
  std::string error;
  if (http::ParseRequestHead(received, http::Listener::kRequestLimit, request, headLength, error) !=
      http::HeadVerdict::Whole) {
    return 0;
  }
  request.body = received.substr(headLength, std::min(request.contentLength, http::Listener::kBodyLimit));
  http::Answer answer = admin::AnswerRequest(served.plane, request);
  if (answer.status < 200 || answer.status > 599) std::abort();
  if (answer.contentType == "application/json" && nlohmann::json::parse(answer.body, nullptr, false).is_discarded()) {
    std::abort();
  }
  std::string response = http::ResponseText(answer);
  if (response.substr(0, response.find("\r\n\r\n")).find("Access-Control") != std::string::npos) std::abort();
  return 0;
}
