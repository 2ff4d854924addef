#pragma once
#include <cstddef>
#include <cstdint>

#include "admin/AdminPlane.h"
#include "http/Answer.h"
#include "http/Request.h"

// The admin API's paths that act: kick, ban, lift a ban. A request that is
// wrong in any way gets a 4xx and changes nothing.
namespace admin {

// A ban lasts this long at most; without "minutes" it lasts for good.
inline constexpr std::int64_t kMaxBanMinutes = 10LL * 365 * 24 * 60;
// Reasons are for a log line, not for a letter.
inline constexpr std::size_t kMaxReasonBytes = 200;

http::Answer ServeKick(AdminPlane& plane, const http::Request& request);
http::Answer ServeBan(AdminPlane& plane, const http::Request& request);
http::Answer ServeUnban(AdminPlane& plane, const http::Request& request);

}  // namespace admin
