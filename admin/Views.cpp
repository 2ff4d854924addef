#include "admin/Views.h"

#include <charconv>

#include "admin/EventLog.h"
#include "http/Json.h"
#include "net/Address.h"
#include "platform/Clock.h"

namespace admin {
namespace {

using http::Json;
using http::JsonAnswer;
using http::JsonError;

// At most this many events in one answer; "more" says that others follow.
constexpr std::size_t kEventsPerAnswer = 1000;

std::uint64_t SecondsSince(platform::Tick now, platform::Tick then) { return platform::ElapsedMs(now, then) / 1000; }

Json NameOrNull(const char* name) { return name[0] != '\0' ? Json(http::PlayerText(name)) : Json(nullptr); }

// The query's "after=N" (none: 0); false with the answer that refuses it.
bool ParseAfter(const http::Request& request, const char* what, std::uint64_t& after, http::Answer& refusal) {
  std::string unknown;
  if (!http::QueryHasOnly(request.query, {"after"}, unknown)) {
    refusal = JsonError(400, "unknown parameter \"" + unknown + "\"");
    return false;
  }
  std::string text;
  if (!http::QueryValue(request.query, "after", text)) return true;
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), after);
  if (text.empty() || failure != std::errc() || end != text.data() + text.size()) {
    refusal = JsonError(400, std::string("after must be ") + what + " number (0 or more)");
    return false;
  }
  return true;
}

// GET /api/v1/clients goes out for up to 1000 clients from the main loop:
// written straight into its text rather than built as values first, which
// took twice a millisecond. The names still go through the library.
class ClientWriter {
 public:
  explicit ClientWriter(std::string& out) : out_(out) {}

  void Field(const char* key, std::uint64_t value) {
    Key(key);
    char digits[24];
    out_.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
  }
  void Signed(const char* key, std::int64_t value) {
    Key(key);
    char digits[24];
    out_.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
  }
  void Address(const char* key, std::uint32_t address) {
    Key(key);
    out_ += '"';
    out_ += net::FormatAddress(address);
    out_ += '"';
  }
  void Field(const char* key, const char* plain) {
    Key(key);
    out_ += '"';
    out_ += plain;
    out_ += '"';
  }
  void Null(const char* key) {
    Key(key);
    out_ += "null";
  }
  // A name as the library writes it: ASCII, \u escapes.
  void Name(const char* key, const char* bytes) {
    Key(key);
    out_ += http::JsonText(Json(http::PlayerText(bytes)));
  }
  void Start() {
    first_ = true;
    out_ += '{';
  }
  void End() { out_ += '}'; }

 private:
  // Keys are this file's constants: nothing in them to escape.
  void Key(const char* key) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += key;
    out_ += "\":";
  }

  std::string& out_;
  bool first_ = true;
};

void WriteClient(ClientWriter& out, const server::SlotView& client, platform::Tick now) {
  const net::TrafficCounters& traffic = *client.traffic;
  const session::PlayerSlot* player = client.session != nullptr ? &client.session->slots[client.player] : nullptr;
  out.Start();
  out.Field("slot", static_cast<std::uint64_t>(client.slot));
  out.Address("address", client.address);
  out.Field("port", static_cast<std::uint64_t>(client.port));
  out.Field("state", player != nullptr ? "playing" : "lobby");
  if (player != nullptr) {
    out.Field("session", client.session->number);
    out.Field("player", static_cast<std::uint64_t>(client.player));
  } else {
    out.Null("session");
    out.Null("player");
  }
  if (player != nullptr && player->name[0] != '\0') {
    out.Name("name", player->name);
  } else {
    out.Null("name");
  }
  if (player != nullptr && player->version != 0) {
    out.Signed("client_version", player->version);
  } else {
    out.Null("client_version");
  }
  out.Field("connected_seconds", SecondsSince(now, traffic.acceptedTick));
  out.Field("idle_seconds", SecondsSince(now, traffic.lastMessageTick));
  out.Field("messages_received", traffic.messagesIn);
  out.Field("bytes_received", traffic.bytesIn);
  // Sent or queued: a message waiting for a slow reader counts once it is on its way.
  out.Field("messages_sent", traffic.messagesSentOrQueued);
  out.Field("bytes_sent", traffic.bytesSentOrQueued);
  out.End();
}

Json StatusJson(const AdminPlane& plane) {
  server::ServerCounters counters = plane.control.Counters();
  Json body;
  body["version"] = PELVORIN_VERSION;
  double uptime = platform::WallClockSeconds() - counters.startTimeSeconds;
  body["uptime_seconds"] = uptime > 0 ? static_cast<std::int64_t>(uptime) : 0;
  // As the status line of the last pass shows them.
  body["clients"] = counters.lastPass.clients;
  body["sessions"] = counters.lastPass.sessions;
  body["gathered"] = counters.lastPass.gathered;
  // As they stand now.
  body["clients_connected"] = counters.clientsConnected;
  body["lobby_clients"] = counters.lobbyClients;
  body["sessions_running"] = counters.sessionsRunning;
  body["players_per_session"] = counters.playersPerSession;
  body["client_slots"] = counters.slots;
  body["bans"] = plane.control.Bans().Bans().size();
  // A reader of the events learns from this alone whether to ask for more.
  body["events_last"] = plane.events.NextSequence() - 1;
  return body;
}

}  // namespace

http::Answer ServeStatus(AdminPlane& plane, const http::Request&) { return JsonAnswer(200, StatusJson(plane)); }

std::string ComposeClients(const server::ServerControl& control) {
  platform::Tick now = platform::timeGetTime();
  std::string text = "{\"clients\":[";
  text.reserve(320 * static_cast<std::size_t>(control.SlotCount()));
  ClientWriter out(text);
  bool first = true;
  control.ForEachClient([&](const server::SlotView& client) {
    if (!first) text += ',';
    first = false;
    WriteClient(out, client, now);
  });
  text += "]}\n";
  return text;
}

http::Answer ServeClients(AdminPlane& plane, const http::Request&) {
  http::Answer answer;
  answer.body = ComposeClients(plane.control);
  return answer;
}

http::Answer ServeSessions(AdminPlane& plane, const http::Request&) {
  platform::Tick now = platform::timeGetTime();
  Json sessions = Json::array();
  for (const session::GameSession* game = plane.control.FirstSession(); game != nullptr; game = game->next) {
    Json players = Json::array();
    for (int p = 0; p < game->playerCount; ++p) {
      const session::PlayerSlot& seat = game->slots[p];
      Json player;
      player["player"] = p;
      player["slot"] = seat.clientIndex;
      player["address"] = net::FormatAddress(plane.control.Slot(seat.clientIndex).address);
      player["name"] = NameOrNull(seat.name);
      player["active"] = seat.active != 0;
      players.push_back(std::move(player));
    }
    Json entry;
    entry["session"] = game->number;
    entry["age_seconds"] = SecondsSince(now, game->createdTick);
    entry["turn_holder"] = game->turnOwner >= 0 ? Json(game->turnOwner) : Json(nullptr);
    entry["messages_relayed"] = game->messagesRelayed;
    entry["players"] = std::move(players);
    sessions.push_back(std::move(entry));
  }
  Json body;
  body["sessions"] = std::move(sessions);
  return JsonAnswer(200, body);
}

http::Answer ServeEvents(AdminPlane& plane, const http::Request& request) {
  std::uint64_t after = 0;
  http::Answer refusal;
  if (!ParseAfter(request, "an event's", after, refusal)) return refusal;
  const events::EventRing& events = plane.events;
  std::uint64_t next = events.NextSequence();
  std::uint64_t first = after + 1 > events.FirstKept() ? after + 1 : events.FirstKept();
  std::uint64_t end = next;
  if (first < next && next - first > kEventsPerAnswer) end = first + kEventsPerAnswer;
  // Composed from the texts kept: each event is one JSON object already.
  std::string body = "{\"events\":[";
  for (std::uint64_t seq = first; seq < end; ++seq) {
    if (seq != first) body += ',';
    body += events.At(seq);
  }
  body += "],\"first_kept\":" + std::to_string(events.FirstKept());
  body += ",\"last\":" + std::to_string(next - 1);
  body += std::string(",\"more\":") + (end < next ? "true" : "false") + "}\n";
  http::Answer answer;
  answer.body = std::move(body);
  return answer;
}

http::Answer ServeHistory(AdminPlane& plane, const http::Request& request) {
  std::uint64_t after = 0;
  http::Answer refusal;
  if (!ParseAfter(request, "a sample's", after, refusal)) return refusal;
  const events::CounterHistory& history = plane.history;
  std::uint64_t first = after + 1 > history.FirstKept() ? after + 1 : history.FirstKept();
  Json samples = Json::array();
  for (std::uint64_t seq = first; seq <= history.Last(); ++seq) {
    const events::CounterSample& sample = history.At(seq);
    samples.push_back(Json::array({sample.clients, sample.lobby, sample.sessions}));
  }
  Json body;
  body["interval_seconds"] = events::CounterHistory::kIntervalMs / 1000;
  body["columns"] = Json::array({"clients", "lobby", "sessions"});
  body["first"] = first;
  body["last"] = history.Last();
  body["samples"] = std::move(samples);
  // The counters of now in the same answer: a page open asks for one a second.
  body["status"] = StatusJson(plane);
  return JsonAnswer(200, body);
}

http::Answer ServeBans(AdminPlane& plane, const http::Request&) {
  std::int64_t now = bans::Now();
  Json list = Json::array();
  for (const bans::Ban& ban : plane.control.Bans().Bans()) {
    if (ban.HoldsAt(now)) list.push_back(BanJson(ban, now));
  }
  Json body;
  body["bans"] = std::move(list);
  return JsonAnswer(200, body);
}

}  // namespace admin
