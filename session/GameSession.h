#pragma once
#include <cstdint>

#include "platform/Tick.h"

namespace session {

inline constexpr int kMaxPlayers = 12;
inline constexpr int kNameSize = 128;  // 127 characters and the NUL

// One player's place in a session. A dropped player keeps its slot, inactive.
struct PlayerSlot {
  std::int32_t clientIndex = 0;
  std::int32_t active = 0;
  std::int32_t version = 0;
  std::int32_t toBeDropped = 0;
  char name[kNameSize] = {};

  bool operator==(const PlayerSlot&) const = default;
};

// One running game: the lobby clients of one moment, numbered in slot order.
struct GameSession {
  GameSession* next = nullptr;
  GameSession* prev = nullptr;
  platform::Tick createdTick = 0;  // the session's stamp and its seed
  std::int32_t playerCount = 0;    // slots in use; never changes
  std::int32_t activeCount = 0;    // active players: set at formation, lowered by each drop
  PlayerSlot slots[kMaxPlayers];
  std::int32_t turnOwner = -1;     // -1: nobody holds the turn
  // For the operator: the n-th session since start-up, and what it relayed.
  std::uint64_t number = 0;
  std::uint64_t messagesRelayed = 0;

  // Field by field, the list's links too.
  bool operator==(const GameSession&) const = default;
};

}  // namespace session
