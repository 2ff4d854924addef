#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace bans {

// Times the operator reads and writes (the ban file, the admin API): UTC in
// ISO 8601, "2030-01-31T18:00:00Z", for the years 1970 to 9999.
inline constexpr std::int64_t kLatestUtcSecond = 253402300799;  // 9999-12-31T23:59:59Z

std::string FormatUtc(std::int64_t secondsSince1970);
// With milliseconds, for the events: "2030-01-31T18:00:00.125Z".
std::string FormatUtcMillis(double secondsSince1970);
// Exactly the form FormatUtc writes; false for anything else or an impossible date.
bool ParseUtc(std::string_view text, std::int64_t& secondsSince1970);

}  // namespace bans
