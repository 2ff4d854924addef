#include "server/AdminViews.h"

#include <charconv>

#include "platform/Clock.h"
#include "server/CounterHistory.h"
#include "server/AdminJson.h"
#include "server/MetricsText.h"
#include "server/Moderation.h"
#include "server/UtcTime.h"

namespace server {
namespace {

// At most this many events in one answer; "more" says that others follow.
constexpr std::size_t kEventsPerAnswer = 1000;

std::uint64_t SecondsSince(platform::Tick now, platform::Tick then) { return platform::ElapsedMs(now, then) / 1000; }

Json NameOrNull(const char* name) { return name[0] != '\0' ? Json(PlayerText(name)) : Json(nullptr); }

// The query's "after=N" (none: 0); false with the answer that refuses it.
bool ParseAfter(const HttpRequest& request, const char* what, std::uint64_t& after, HttpAnswer& refusal) {
  std::string unknown;
  if (!QueryHasOnly(request.query, {"after"}, unknown)) {
    refusal = JsonError(400, "unknown parameter \"" + unknown + "\"");
    return false;
  }
  std::string text;
  if (!QueryValue(request.query, "after", text)) return true;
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
  explicit ClientWriter(std::string& out)
      : out_(out), names_(nlohmann::detail::output_adapter<char, std::string>(out), ' ', Json::error_handler_t::replace) {}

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
    for (int shift = 24; shift >= 0; shift -= 8) {
      unsigned part = address >> shift & 0xFF;
      if (part >= 100) out_ += static_cast<char>('0' + part / 100);
      if (part >= 10) out_ += static_cast<char>('0' + part / 10 % 10);
      out_ += static_cast<char>('0' + part % 10);
      out_ += shift > 0 ? '.' : '"';
    }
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
  // A name through the library's own writer, appended in place: ASCII, \u escapes.
  void Name(const char* key, const char* bytes) {
    Key(key);
    std::string& text = scratch_.get_ref<std::string&>();
    text.clear();
    AppendPlayerText(text, bytes);
    names_.dump(scratch_, false, true, 0);
  }
  void Start() { first_ = true; out_ += '{'; }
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
  nlohmann::detail::serializer<Json> names_;
  Json scratch_ = Json::string_t();
  bool first_ = true;
};

void WriteClient(ClientWriter& out, const ServerState& state, int k, platform::Tick now) {
  const net::ClientConnection& client = state.Slot(k);
  const net::TrafficCounters& traffic = client.Traffic();
  const session::Seat& seat = state.seats[static_cast<std::size_t>(k)];
  const session::PlayerSlot* player = seat.session != nullptr ? &seat.session->slots[seat.player] : nullptr;
  out.Start();
  out.Field("slot", static_cast<std::uint64_t>(k));
  out.Address("address", client.PeerAddress());
  out.Field("port", static_cast<std::uint64_t>(client.port));
  out.Field("state", player != nullptr ? "playing" : "lobby");
  if (player != nullptr) {
    out.Field("session", seat.session->number);
    out.Field("player", static_cast<std::uint64_t>(seat.player));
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
  out.Field("messages_sent", traffic.messagesOut);
  out.Field("bytes_sent", traffic.bytesOut);
  out.End();
}

}  // namespace

namespace {

Json StatusJson(const ServerState& state) {
  SlotCounts slots = CountSlots(state);
  Json body;
  body["version"] = PELVORIN_VERSION;
  double uptime = platform::WallClockSeconds() - state.startTimeSeconds;
  body["uptime_seconds"] = uptime > 0 ? static_cast<std::int64_t>(uptime) : 0;
  // As the status line of the last pass shows them.
  body["clients"] = state.connectedCount;
  body["sessions"] = state.sessionCount;
  body["gathered"] = state.gatheringCount;
  // As they stand now.
  body["clients_connected"] = slots.connected;
  body["lobby_clients"] = slots.inLobby;
  body["sessions_running"] = CountSessions(state);
  body["players_per_session"] = state.settings.CLIENTS_PER_GROUP;
  body["client_slots"] = state.SlotCount();
  body["bans"] = state.admin.bans.Bans().size();
  // A reader of the events learns from this alone whether to ask for more.
  body["events_last"] = state.admin.events.NextSequence() - 1;
  return body;
}

}  // namespace

HttpAnswer ServeStatus(ServerState& state, const HttpRequest&) { return JsonAnswer(200, StatusJson(state)); }

std::string ComposeClients(const ServerState& state) {
  platform::Tick now = platform::timeGetTime();
  std::string text = "{\"clients\":[";
  text.reserve(320 * static_cast<std::size_t>(state.SlotCount()));
  ClientWriter out(text);
  bool first = true;
  for (int k = 0; k < state.SlotCount(); ++k) {
    if (!state.Slot(k).IsConnected()) continue;
    if (!first) text += ',';
    first = false;
    WriteClient(out, state, k, now);
  }
  text += "]}\n";
  return text;
}

HttpAnswer ServeClients(ServerState& state, const HttpRequest&) {
  HttpAnswer answer;
  answer.body = ComposeClients(state);
  return answer;
}

HttpAnswer ServeSessions(ServerState& state, const HttpRequest&) {
  platform::Tick now = platform::timeGetTime();
  Json sessions = Json::array();
  for (const session::GameSession* game = state.sessionList.Head(); game != nullptr; game = game->next) {
    Json players = Json::array();
    for (int p = 0; p < game->playerCount; ++p) {
      const session::PlayerSlot& seat = game->slots[p];
      Json player;
      player["player"] = p;
      player["slot"] = seat.clientIndex;
      player["address"] = FormatAddress(state.Slot(seat.clientIndex).PeerAddress());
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

HttpAnswer ServeEvents(ServerState& state, const HttpRequest& request) {
  std::uint64_t after = 0;
  HttpAnswer refusal;
  if (!ParseAfter(request, "an event's", after, refusal)) return refusal;
  const EventRing& events = state.admin.events;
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
  HttpAnswer answer;
  answer.body = std::move(body);
  return answer;
}

HttpAnswer ServeHistory(ServerState& state, const HttpRequest& request) {
  std::uint64_t after = 0;
  HttpAnswer refusal;
  if (!ParseAfter(request, "a sample's", after, refusal)) return refusal;
  const CounterHistory& history = state.admin.history;
  std::uint64_t first = after + 1 > history.FirstKept() ? after + 1 : history.FirstKept();
  Json samples = Json::array();
  for (std::uint64_t seq = first; seq <= history.Last(); ++seq) {
    const CounterSample& sample = history.At(seq);
    samples.push_back(Json::array({sample.clients, sample.lobby, sample.sessions}));
  }
  Json body;
  body["interval_seconds"] = CounterHistory::kIntervalMs / 1000;
  body["columns"] = Json::array({"clients", "lobby", "sessions"});
  body["first"] = first;
  body["last"] = history.Last();
  body["samples"] = std::move(samples);
  // The counters of now in the same answer: a page open asks for one a second.
  body["status"] = StatusJson(state);
  return JsonAnswer(200, body);
}

HttpAnswer ServeBans(ServerState& state, const HttpRequest&) {
  std::int64_t now = BanClock();
  Json bans = Json::array();
  for (const Ban& ban : state.admin.bans.Bans()) {
    if (ban.HoldsAt(now)) bans.push_back(BanJson(ban, now));
  }
  Json body;
  body["bans"] = std::move(bans);
  return JsonAnswer(200, body);
}

}  // namespace server
