#pragma once
#include <cstdint>

#include "settings/Settings.h"

namespace server {

// Whose socket the poller reports by a token. Every token the loop hands
// the poller comes from the table below, and the loop's dispatch reads the
// same table: two owners cannot share a token, and a new owner is a line.
enum class TokenOwner : std::uint8_t { Nobody, Slot, Monitor, ResetPort, Stop, Requests, Observer };

struct TokenRange {
  TokenOwner owner;
  std::uint32_t first;
  std::uint32_t count;
  // Unsigned: a token below `first` wraps far past `count`.
  constexpr bool Holds(std::uint32_t token) const { return token - first < count; }
};

inline constexpr TokenRange kTokenTable[] = {
    {TokenOwner::Slot, 0, static_cast<std::uint32_t>(settings::kMaxClientSlots)},  // client slot k is token k
    {TokenOwner::Monitor, 0xFFFFFF00u, 1},
    {TokenOwner::ResetPort, 0xFFFFFF01u, 1},
    {TokenOwner::Stop, 0xFFFFFF02u, 1},
    {TokenOwner::Requests, 0xFFFFFF03u, 1},
    // The observer's own sockets (the admin port and its connections), to the end.
    {TokenOwner::Observer, 0xFFFFFF10u, 0xF0u},
};

constexpr TokenOwner OwnerOf(std::uint32_t token) {
  for (const TokenRange& range : kTokenTable) {
    if (range.Holds(token)) return range.owner;
  }
  return TokenOwner::Nobody;
}

constexpr TokenRange TokensOf(TokenOwner owner) {
  for (const TokenRange& range : kTokenTable) {
    if (range.owner == owner) return range;
  }
  return TokenRange{TokenOwner::Nobody, 0, 0};
}

constexpr bool NoTokenTwice() {
  for (const TokenRange& a : kTokenTable) {
    for (const TokenRange& b : kTokenTable) {
      std::uint64_t aEnd = std::uint64_t{a.first} + a.count;
      std::uint64_t bEnd = std::uint64_t{b.first} + b.count;
      if (&a != &b && a.first < bEnd && b.first < aEnd) return false;
    }
  }
  return true;
}
static_assert(NoTokenTwice(), "two owners of the poll tokens overlap");

inline constexpr std::uint32_t kMonitorToken = TokensOf(TokenOwner::Monitor).first;
inline constexpr std::uint32_t kResetToken = TokensOf(TokenOwner::ResetPort).first;
inline constexpr std::uint32_t kStopToken = TokensOf(TokenOwner::Stop).first;
inline constexpr std::uint32_t kRequestToken = TokensOf(TokenOwner::Requests).first;
inline constexpr TokenRange kObserverTokens = TokensOf(TokenOwner::Observer);

}  // namespace server
