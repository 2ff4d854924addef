#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/ServerControl.h"
#include "server/ServerState.h"

// What an operator does to single clients (kick, ban, lift a ban) and the
// bans the server keeps for it, on disk and in force. Each action is told on
// the console or in the journal, with who asked for it and why.
namespace server {

// At start, before the ports open: the ban file (BAN_FILE:, else bans.txt in
// the state folder). False, with the text for the operator in failure, when
// it cannot be read: bans that cannot be read must never look as if they held.
bool LoadBans(ServerState& state, std::string& failure);

// Where the ban file is by the settings and the environment.
std::string BanFilePath(const settings::ServerSettings& settings);

KickedClient KickClient(ServerState& state, int slot, std::string_view reason, const char* by);
bool BanRange(ServerState& state, bans::Ban ban, const char* by, std::vector<KickedClient>& kicked,
              std::string& error);
UnbanResult UnbanRange(ServerState& state, const net::AddressRange& range, const char* by, std::string& error);

// The ban in force for this address now, or null.
const bans::Ban* BanHolding(const ServerState& state, std::uint32_t address);

}  // namespace server
