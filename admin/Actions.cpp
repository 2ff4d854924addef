#include "admin/Actions.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/EventLog.h"
#include "ascii/Text.h"
#include "bans/UtcTime.h"
#include "http/Json.h"
#include "net/Address.h"
#include "platform/HandOver.h"

namespace admin {
namespace {

constexpr const char* kWho = "Admin API";

using http::Json;
using http::JsonAnswer;
using http::JsonError;

using Input = nlohmann::json;

// The body as a JSON object of known fields only; else the 400 to answer.
std::optional<http::Answer> ReadObject(const http::Request& request, std::initializer_list<const char*> known,
                                     Input& object) {
  object = Input::parse(request.body, nullptr, false);
  if (object.is_discarded()) return JsonError(400, "the body is not valid JSON");
  if (!object.is_object()) return JsonError(400, "the body must be a JSON object");
  for (const auto& [key, value] : object.items()) {
    bool isKnown = false;
    std::string names;
    for (const char* name : known) {
      isKnown = isKnown || key == name;
      names += names.empty() ? name : std::string(", ") + name;
    }
    if (!isKnown) return JsonError(400, "unknown field \"" + key + "\"; the fields are " + names);
  }
  return std::nullopt;
}

bool Has(const Input& object, const char* name) { return object.contains(name) && !object[name].is_null(); }

// An optional reason: a string of at most kMaxReasonBytes, blanks around it dropped.
std::optional<http::Answer> ReadReason(const Input& object, std::string& reason) {
  if (!Has(object, "reason")) return std::nullopt;
  if (!object["reason"].is_string()) return JsonError(400, "reason must be a string");
  std::string_view text = ascii::TrimBlanks(object["reason"].get_ref<const std::string&>());
  if (text.size() > kMaxReasonBytes) {
    return JsonError(400, "reason is longer than " + std::to_string(kMaxReasonBytes) + " bytes");
  }
  reason = text;
  return std::nullopt;
}

// The client a kick names: by its id, the number the clients list gives it
// (a client that has left is gone for good, whoever came after it), or by
// its slot, whoever holds it now. A refusal, or the slot; -1 for the id of a
// client that has left.
std::optional<http::Answer> ReadKickTarget(const AdminPlane& plane, const Input& object, int& slot) {
  bool byId = Has(object, "id");
  if (byId == Has(object, "slot")) {
    return JsonError(400, "name the client by its id (from the clients list) or by its slot, one of the two");
  }
  if (byId) {
    const Input& id = object["id"];
    if (!id.is_number_unsigned() || id.get<std::uint64_t>() == 0) {
      return JsonError(400, "id must be a client's number from the clients list, 1 or more");
    }
    slot = plane.control.SlotOfClient(id.get<std::uint64_t>());
    return std::nullopt;
  }
  if (!object["slot"].is_number_integer()) return JsonError(400, "slot must be a whole number");
  std::int64_t value = object["slot"].is_number_unsigned() && object["slot"].get<std::uint64_t>() > INT64_MAX
                           ? -1
                           : object["slot"].get<std::int64_t>();
  if (value < 0 || value >= plane.control.SlotCount()) {
    return JsonError(400, "slot must be from 0 to " + std::to_string(plane.control.SlotCount() - 1));
  }
  slot = static_cast<int>(value);
  return std::nullopt;
}

// An action without parameters takes no body, or an empty object.
std::optional<http::Answer> NoFields(const http::Request& request) {
  if (request.body.empty()) return std::nullopt;
  Input object;
  return ReadObject(request, {}, object);
}

// A key as the API names settings: without its colon.
std::string KeyName(const settings::SettingKey& key) {
  std::string name = key.key;
  name.pop_back();
  return name;
}

Json SettingValue(const settings::SettingKey& key, const std::string& text) {
  return key.number != nullptr ? Json(std::stoll(text)) : Json(text);
}

// Each change as the key, the file's value and the one before (`was`) or
// still in force (`in_force`).
Json Changes(const std::vector<server::SettingChange>& changes, const char* before) {
  Json list = Json::array();
  for (const server::SettingChange& change : changes) {
    list.push_back({{"key", KeyName(*change.key)},
                    {"value", SettingValue(*change.key, change.value)},
                    {before, SettingValue(*change.key, change.was)}});
  }
  return list;
}

// The answer, kept as the operator's event with who acted.
http::Answer AnswerAndRecord(AdminPlane& plane, const char* type, const Json& body) {
  Json fields = body;
  fields["by"] = kWho;
  RecordEvent(plane, events::EventKind::Moderation, type, fields);
  return JsonAnswer(200, body);
}

Json ReloadJson(const server::ReloadReport& report) {
  Json body;
  body["reloaded"] = report.reloaded;
  body["changed"] = Changes(report.changed, "was");
  body["needs_restart"] = Changes(report.needsRestart, "in_force");
  body["warnings"] = report.warnings;
  body["ban_file"] = report.banFile;
  body["bans"] = report.bans;
  body["bans_changed"] = report.bansChanged;
  body["token_changed"] = report.tokenChanged;
  return body;
}

}  // namespace

http::Answer ServeKick(AdminPlane& plane, const http::Request& request) {
  Input object;
  if (auto refusal = ReadObject(request, {"id", "slot", "address", "reason"}, object)) return *refusal;
  int slot = -1;
  if (auto refusal = ReadKickTarget(plane, object, slot)) return *refusal;
  // The address the caller saw on the slot: a client that came since is not
  // the one it meant to kick.
  net::AddressRange expected;
  bool checkAddress = Has(object, "address");
  if (checkAddress) {
    std::string error;
    if (!object["address"].is_string() ||
        !net::ParseAddressRange(object["address"].get_ref<const std::string&>(), expected, error) ||
        expected.prefix != 32) {
      return JsonError(400, "address must be the client's IPv4 address as a string: \"a.b.c.d\"");
    }
  }
  std::string reason;
  if (auto refusal = ReadReason(object, reason)) return *refusal;
  if (slot < 0) {
    return JsonError(404, "client " + object["id"].dump() + " has left: nobody was kicked");
  }
  server::SlotView client = plane.control.Slot(slot);
  if (!client.connected) {
    return JsonError(404, "no client on slot " + std::to_string(slot));
  }
  if (checkAddress && !expected.Contains(client.address)) {
    return JsonError(409, "slot " + std::to_string(slot) + " is now held by " + net::FormatAddress(client.address) +
                              ", not " + net::FormatRange(expected) + ": nobody was kicked");
  }
  server::KickedClient kicked = plane.control.Kick(slot, reason, kWho);
  Json fields = KickedJson(plane.control, kicked);
  fields["reason"] = reason;
  fields["by"] = kWho;
  RecordEvent(plane, events::EventKind::Moderation, "kick", fields);
  Json body;
  body["kicked"] = KickedJson(plane.control, kicked);
  body["reason"] = reason;
  return JsonAnswer(200, body);
}

http::Answer ServeBan(AdminPlane& plane, const http::Request& request) {
  Input object;
  if (auto refusal = ReadObject(request, {"address", "minutes", "reason"}, object)) return *refusal;
  if (!Has(object, "address")) return JsonError(400, "address is missing: \"a.b.c.d\" or \"a.b.c.0/24\"");
  if (!object["address"].is_string()) return JsonError(400, "address must be a string: \"a.b.c.d\" or \"a.b.c.0/24\"");
  bans::Ban ban;
  std::string error;
  if (!net::ParseAddressRange(object["address"].get_ref<const std::string&>(), ban.range, error)) {
    return JsonError(400, error);
  }
  std::int64_t minutes = 0;
  if (Has(object, "minutes")) {
    const Input& value = object["minutes"];
    bool whole = value.is_number_integer();
    bool inRange = whole && (value.is_number_unsigned() ? value.get<std::uint64_t>() <= kMaxBanMinutes
                                                        : value.get<std::int64_t>() >= 0 &&
                                                              value.get<std::int64_t>() <= kMaxBanMinutes);
    if (!inRange) {
      return JsonError(400, "minutes must be a whole number from 0 to " + std::to_string(kMaxBanMinutes) +
                                " (ten years); leave it out, or 0, for a ban for good");
    }
    minutes = value.get<std::int64_t>();
  }
  if (auto refusal = ReadReason(object, ban.reason)) return *refusal;
  std::int64_t now = bans::Now();
  if (minutes != 0) ban.until = now + minutes * 60;
  if (ban.until && *ban.until > bans::kLatestUtcSecond) return JsonError(400, "the ban would end after the year 9999");
  std::vector<server::KickedClient> kicked;
  if (!plane.control.Ban(ban, kWho, kicked, error)) {
    return JsonError(500, "the ban file cannot be written, so nothing was banned: " + error);
  }
  Json disconnected = Json::array();
  for (const server::KickedClient& client : kicked) disconnected.push_back(KickedJson(plane.control, client));
  Json fields;
  fields["address"] = net::FormatRange(ban.range);
  fields["until"] = ban.until ? Json(bans::FormatUtc(*ban.until)) : Json(nullptr);
  fields["reason"] = ban.reason;
  fields["by"] = kWho;
  fields["disconnected"] = disconnected;
  RecordEvent(plane, events::EventKind::Moderation, "ban", fields);
  Json body;
  body["ban"] = BanJson(ban, now);
  body["disconnected"] = std::move(disconnected);
  return JsonAnswer(200, body);
}

http::Answer ServeUnban(AdminPlane& plane, const http::Request& request) {
  std::string unknown;
  if (!http::QueryHasOnly(request.query, {"address"}, unknown)) {
    return JsonError(400, "unknown parameter \"" + unknown + "\"; the one parameter is address");
  }
  std::string text;
  if (!http::QueryValue(request.query, "address", text)) {
    return JsonError(400, "address is missing: DELETE /api/v1/bans?address=a.b.c.0/24");
  }
  net::AddressRange range;
  std::string error;
  if (!net::ParseAddressRange(text, range, error)) return JsonError(400, error);
  switch (plane.control.Unban(range, kWho, error)) {
    case server::UnbanResult::NotBanned:
      return JsonError(404, net::FormatRange(range) + " is not banned (a ban is lifted by the very range it names)");
    case server::UnbanResult::NotSaved:
      return JsonError(500, "the ban file cannot be written, so the ban still holds: " + error);
    case server::UnbanResult::Lifted:
      break;
  }
  Json fields;
  fields["address"] = net::FormatRange(range);
  fields["by"] = kWho;
  RecordEvent(plane, events::EventKind::Moderation, "unban", fields);
  Json body;
  body["unbanned"] = net::FormatRange(range);
  return JsonAnswer(200, body);
}

http::Answer ServeReload(AdminPlane& plane, const http::Request& request) {
  if (auto refusal = NoFields(request)) return *refusal;
  server::ReloadReport report = plane.control.Reload(kWho);
  if (!report.reloaded) {
    // The files are the operator's to mend: nothing changed.
    Json body;
    body["error"] = report.errors.empty() ? "nothing was reloaded" : report.errors.front();
    body["errors"] = report.errors;
    body["reloaded"] = false;
    return JsonAnswer(422, body);
  }
  Json body = ReloadJson(report);
  return AnswerAndRecord(plane, "reload", body);
}

http::Answer ServeDrain(AdminPlane& plane, const http::Request& request) {
  Input object;
  std::int64_t grace = plane.control.Settings().DRAIN_SECONDS > 0 ? plane.control.Settings().DRAIN_SECONDS : -1;
  if (!request.body.empty()) {
    if (auto refusal = ReadObject(request, {"grace_seconds"}, object)) return *refusal;
    if (Has(object, "grace_seconds")) {
      const Input& value = object["grace_seconds"];
      bool inRange = value.is_number_integer() &&
                     (value.is_number_unsigned() ? value.get<std::uint64_t>() <= settings::kMaxDrainSeconds
                                                 : value.get<std::int64_t>() >= 0 &&
                                                       value.get<std::int64_t>() <= settings::kMaxDrainSeconds);
      if (!inRange) {
        return JsonError(400, "grace_seconds must be a whole number from 0 to " +
                                  std::to_string(settings::kMaxDrainSeconds) +
                                  " (a week); leave it out for the server's DRAIN_SECONDS, or no limit");
      }
      grace = value.get<std::int64_t>();
    }
  }
  plane.control.Drain(grace, kWho);
  server::ServerCounters counters = plane.control.Counters();
  Json body;
  body["draining"] = true;
  body["grace_seconds"] = grace >= 0 ? Json(grace) : Json(nullptr);
  body["sessions_left"] = counters.sessionsRunning;
  return AnswerAndRecord(plane, "drain", body);
}

http::Answer ServeHandOver(AdminPlane& plane, const http::Request& request) {
  Input object;
  if (!request.body.empty()) {
    if (auto refusal = ReadObject(request, {}, object)) return *refusal;
  }
  std::string why;
  if (!plane.control.AskForHandOver(kWho, why)) {
    return JsonError(501, "no hand-over here: " + why +
                              "; let the games end with drain (POST /api/v1/drain), then restart the server");
  }
  // The outcome comes as a hand_over event after this number, from the new
  // process or, when it could not take over, from this one.
  Json body;
  body["requested"] = true;
  body["events_last"] = plane.events.NextSequence() - 1;
  body["pid"] = platform::CurrentProcessId();
  body["version"] = plane.control.Version();
  return JsonAnswer(202, body);
}

}  // namespace admin
