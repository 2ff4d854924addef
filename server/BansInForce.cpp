#include "server/BansInForce.h"

#include "bans/BanFile.h"
#include "settings/StateFolder.h"

namespace server {
namespace {

constexpr const char* kBanFileName = "bans.txt";

}  // namespace

std::string BanFilePath(const settings::ServerSettings& settings) {
  return settings.BAN_FILE.empty() ? settings::InFolder(settings::StateFolder(), kBanFileName) : settings.BAN_FILE;
}

bool LoadBans(ServerState& state, std::string& failure) {
  state.banFilePath = BanFilePath(state.settings);
  std::string error;
  if (bans::LoadBanFile(state.banFilePath, bans::Now(), state.bans, error) == bans::BanFileRead::Failed) {
    failure = "The ban file cannot be read: " + error +
              " - the server does not start without its bans: mend the file, or move it away.";
    return false;
  }
  return true;
}

const bans::Ban* BanHolding(const ServerState& state, std::uint32_t address) {
  if (state.bans.Bans().empty()) return nullptr;
  return state.bans.IsBanned(address, bans::Now());
}

}  // namespace server
