#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/ServerState.h"

// What an operator does to single clients: kick, ban, lift a ban; and the
// ban's test when a client arrives. Each action is told on the console or
// in the journal, with who asked for it and why.
namespace server {

// The ban list's clock: seconds since 1970, from the wall clock, since a
// ban's end is kept on disk across restarts.
std::int64_t BanClock();

// Who the client on a slot is, as a kick found it.
struct KickedClient {
  int slot = 0;
  std::uint32_t address = 0;
  bool playing = false;
  std::uint64_t session = 0;  // its session's number, when playing
  int player = -1;
};

// Removes the connected client on `slot`: a player leaves its session as a
// failed one does (the others hear "KIL" and a new "RND", and a session left
// with fewer than two ends), a lobby client is dropped.
KickedClient KickClient(ServerState& state, int slot, std::string_view reason, const char* by);

// Bans a range: written to the ban file first, and only when that worked
// put in force and every client of the range disconnected at once. False
// with why in error, and nothing changed.
bool BanRange(ServerState& state, Ban ban, const char* by, std::vector<KickedClient>& kicked, std::string& error);

enum class UnbanResult { Lifted, NotBanned, NotSaved };
UnbanResult UnbanRange(ServerState& state, const AddressRange& range, const char* by, std::string& error);

// The ban in force for this address now, or null.
const Ban* BanHolding(const ServerState& state, std::uint32_t address);

// Tells the operator that a newcomer of `address` on `port` was turned away
// by a ban, and which.
void ReportBannedNewcomer(ServerState& state, int port, std::uint32_t address);

}  // namespace server
