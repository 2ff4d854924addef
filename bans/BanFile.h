#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "bans/BanList.h"

namespace bans {

// The ban list on disk: one ban a line, "ADDRESS[/PREFIX] UNTIL [REASON]",
// UNTIL "never" or a UTC time such as 2030-01-31T18:00:00Z. Lines that are
// empty or start with # are comments. An operator may edit it by hand while
// the server is stopped; the server rewrites it whole on every change.

// The file's text for the bans that still hold at `now`.
std::string BanFileText(const BanList& bans, std::int64_t now);

// Reads a whole text into `bans`, dropping the bans that have ended by `now`.
// On the first bad line: false, its number in `line` and why in `error`, and
// `bans` untouched: a list is taken whole or not at all.
bool ParseBanFileText(std::string_view text, std::int64_t now, BanList& bans, int& line, std::string& error);

enum class BanFileRead { Loaded, Missing, Failed };

// Loads the file at path. Failed: `error` says "PATH:LINE: why" (or why the
// file cannot be read) and `bans` is untouched. Missing: no file yet, an
// empty list.
BanFileRead LoadBanFile(const std::string& path, std::int64_t now, BanList& bans, std::string& error);

// Replaces the file with the list, atomically (platform::WriteFileAtomically).
bool SaveBanFile(const std::string& path, const BanList& bans, std::int64_t now, std::string& error);

}  // namespace bans
