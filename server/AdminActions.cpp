#include "server/AdminActions.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/AdminJson.h"
#include "server/Moderation.h"
#include "server/UtcTime.h"

namespace server {
namespace {

constexpr const char* kWho = "Admin API";

using Input = nlohmann::json;

// The body as a JSON object of known fields only; else the 400 to answer.
std::optional<HttpAnswer> ReadObject(const HttpRequest& request, std::initializer_list<const char*> known,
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
std::optional<HttpAnswer> ReadReason(const Input& object, std::string& reason) {
  if (!Has(object, "reason")) return std::nullopt;
  if (!object["reason"].is_string()) return JsonError(400, "reason must be a string");
  std::string_view text = object["reason"].get_ref<const std::string&>();
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.size() > kMaxReasonBytes) {
    return JsonError(400, "reason is longer than " + std::to_string(kMaxReasonBytes) + " bytes");
  }
  reason = text;
  return std::nullopt;
}

}  // namespace

HttpAnswer ServeKick(ServerState& state, const HttpRequest& request) {
  Input object;
  if (auto refusal = ReadObject(request, {"slot", "address", "reason"}, object)) return *refusal;
  if (!Has(object, "slot")) return JsonError(400, "slot is missing: the client slot to kick, from 0");
  if (!object["slot"].is_number_integer()) return JsonError(400, "slot must be a whole number");
  std::int64_t slot = object["slot"].is_number_unsigned() && object["slot"].get<std::uint64_t>() > INT64_MAX
                          ? -1
                          : object["slot"].get<std::int64_t>();
  if (slot < 0 || slot >= state.SlotCount()) {
    return JsonError(400, "slot must be from 0 to " + std::to_string(state.SlotCount() - 1));
  }
  // The address the caller saw on the slot: a client that came since is not
  // the one it meant to kick.
  AddressRange expected;
  bool checkAddress = Has(object, "address");
  if (checkAddress) {
    std::string error;
    if (!object["address"].is_string() ||
        !ParseAddressRange(object["address"].get_ref<const std::string&>(), expected, error) ||
        expected.prefix != 32) {
      return JsonError(400, "address must be the client's IPv4 address as a string: \"a.b.c.d\"");
    }
  }
  std::string reason;
  if (auto refusal = ReadReason(object, reason)) return *refusal;
  const net::ClientConnection& client = state.Slot(static_cast<int>(slot));
  if (!client.IsConnected()) {
    return JsonError(404, "no client on slot " + std::to_string(slot));
  }
  if (checkAddress && !expected.Contains(client.PeerAddress())) {
    return JsonError(409, "slot " + std::to_string(slot) + " is now held by " + FormatAddress(client.PeerAddress()) +
                              ", not " + FormatRange(expected) + ": nobody was kicked");
  }
  KickedClient kicked = KickClient(state, static_cast<int>(slot), reason, kWho);
  Json body;
  body["kicked"] = KickedJson(state, kicked);
  body["reason"] = reason;
  return JsonAnswer(200, body);
}

HttpAnswer ServeBan(ServerState& state, const HttpRequest& request) {
  Input object;
  if (auto refusal = ReadObject(request, {"address", "minutes", "reason"}, object)) return *refusal;
  if (!Has(object, "address")) return JsonError(400, "address is missing: \"a.b.c.d\" or \"a.b.c.0/24\"");
  if (!object["address"].is_string()) return JsonError(400, "address must be a string: \"a.b.c.d\" or \"a.b.c.0/24\"");
  Ban ban;
  std::string error;
  if (!ParseAddressRange(object["address"].get_ref<const std::string&>(), ban.range, error)) {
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
  std::int64_t now = BanClock();
  ban.until = minutes == 0 ? 0 : now + minutes * 60;
  if (ban.until > kLatestUtcSecond) return JsonError(400, "the ban would end after the year 9999");
  std::vector<KickedClient> kicked;
  if (!BanRange(state, ban, kWho, kicked, error)) {
    return JsonError(500, "the ban file cannot be written, so nothing was banned: " + error);
  }
  Json disconnected = Json::array();
  for (const KickedClient& client : kicked) disconnected.push_back(KickedJson(state, client));
  Json body;
  body["ban"] = BanJson(ban, now);
  body["disconnected"] = std::move(disconnected);
  return JsonAnswer(200, body);
}

HttpAnswer ServeUnban(ServerState& state, const HttpRequest& request) {
  std::string unknown;
  if (!QueryHasOnly(request.query, {"address"}, unknown)) {
    return JsonError(400, "unknown parameter \"" + unknown + "\"; the one parameter is address");
  }
  std::string text;
  if (!QueryValue(request.query, "address", text)) {
    return JsonError(400, "address is missing: DELETE /api/v1/bans?address=a.b.c.0/24");
  }
  AddressRange range;
  std::string error;
  if (!ParseAddressRange(text, range, error)) return JsonError(400, error);
  switch (UnbanRange(state, range, kWho, error)) {
    case UnbanResult::NotBanned:
      return JsonError(404, FormatRange(range) + " is not banned (a ban is lifted by the very range it names)");
    case UnbanResult::NotSaved:
      return JsonError(500, "the ban file cannot be written, so the ban still holds: " + error);
    case UnbanResult::Lifted:
      break;
  }
  Json body;
  body["unbanned"] = FormatRange(range);
  return JsonAnswer(200, body);
}

}  // namespace server
