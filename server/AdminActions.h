#pragma once
#include "server/HttpAnswer.h"
#include "server/HttpRequest.h"
#include "server/ServerState.h"

// The admin API's paths that act: kick, ban, lift a ban. A request that is
// wrong in any way gets a 4xx and changes nothing.
namespace server {

// A ban lasts this long at most; without "minutes" it lasts for good.
inline constexpr std::int64_t kMaxBanMinutes = 10LL * 365 * 24 * 60;
// Reasons are for a log line, not for a letter.
inline constexpr std::size_t kMaxReasonBytes = 200;

HttpAnswer ServeKick(ServerState& state, const HttpRequest& request);
HttpAnswer ServeBan(ServerState& state, const HttpRequest& request);
HttpAnswer ServeUnban(ServerState& state, const HttpRequest& request);

}  // namespace server
