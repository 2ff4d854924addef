#pragma once
#include "session/SessionHost.h"
#include "session/GameSession.h"

namespace session {

// Clients older than this are told to update and are dropped at their next "DEF".
inline constexpr std::int32_t kMinimumClientVersion = 102;
// Where the outdated-client notice sends players, in turn.
inline constexpr char downloadSiteA[] = "http://www.pelvorin.example.com/download";
inline constexpr char downloadSiteB[] = "http://mirror.pelvorin.example.net/download";

// Judges one game message of player p before it is relayed: keeps the turn,
// versions and names, warns outdated clients, prices weapon declarations and
// copies chat. 1: relay it; 0: it goes no further.
int HandleGameMessage(SessionHost& host, GameSession& game, int p, const char* message);

}  // namespace session
