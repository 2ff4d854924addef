// admin/: the operator's plane beside the loop. The admin port (metrics, API,
// status page), its token, events and history; told by the loop through
// server::ServerObserver, acting on it through server::ServerControl alone.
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

}  // namespace

http::Answer ServeKick(AdminPlane& plane, const http::Request& request) {
  Input object;
  if (auto refusal = ReadObject(request, {"slot", "address", "reason"}, object)) return *refusal;
  if (!Has(object, "slot")) return JsonError(400, "slot is missing: the client slot to kick, from 0");
  if (!object["slot"].is_number_integer()) return JsonError(400, "slot must be a whole number");
  std::int64_t slot = object["slot"].is_number_unsigned() && object["slot"].get<std::uint64_t>() > INT64_MAX
                          ? -1
                          : object["slot"].get<std::int64_t>();
  if (slot < 0 || slot >= plane.control.SlotCount()) {
    return JsonError(400, "slot must be from 0 to " + std::to_string(plane.control.SlotCount() - 1));
  }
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
  server::SlotView client = plane.control.Slot(static_cast<int>(slot));
  if (!client.connected) {
    return JsonError(404, "no client on slot " + std::to_string(slot));
  }
  if (checkAddress && !expected.Contains(client.address)) {
    return JsonError(409, "slot " + std::to_string(slot) + " is now held by " + net::FormatAddress(client.address) +
                              ", not " + net::FormatRange(expected) + ": nobody was kicked");
  }
  server::KickedClient kicked = plane.control.Kick(static_cast<int>(slot), reason, kWho);
  Json fields = KickedJson(plane.control, kicked);
  fields["reason"] = reason;
  fields["by"] = kWho;
  RecordEvent(plane, "kick", fields);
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
  ban.until = minutes == 0 ? 0 : now + minutes * 60;
  if (ban.until > bans::kLatestUtcSecond) return JsonError(400, "the ban would end after the year 9999");
  std::vector<server::KickedClient> kicked;
  if (!plane.control.Ban(ban, kWho, kicked, error)) {
    return JsonError(500, "the ban file cannot be written, so nothing was banned: " + error);
  }
  Json disconnected = Json::array();
  for (const server::KickedClient& client : kicked) disconnected.push_back(KickedJson(plane.control, client));
  Json fields;
  fields["address"] = net::FormatRange(ban.range);
  fields["until"] = ban.until == 0 ? Json(nullptr) : Json(bans::FormatUtc(ban.until));
  fields["reason"] = ban.reason;
  fields["by"] = kWho;
  fields["disconnected"] = disconnected;
  RecordEvent(plane, "ban", fields);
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
  RecordEvent(plane, "unban", fields);
  Json body;
  body["unbanned"] = net::FormatRange(range);
  return JsonAnswer(200, body);
}

}  // namespace admin
