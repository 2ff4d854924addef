#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "settings/Settings.h"

namespace server {

struct ServerState;

// One key whose value in server.cfg is not the one in force.
struct SettingChange {
  const settings::SettingKey* key;
  std::string value;  // as the file gives it now
  std::string was;    // in force before the reload
};

// What a reload did. Nothing changes unless server.cfg, the ban file and the
// token file all read: then `errors` says why, with path and line.
struct ReloadReport {
  bool reloaded = false;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;  // about server.cfg, as at start
  std::vector<SettingChange> changed;  // in force from now on
  // Keys that only a restart can change: the file's value, and the value
  // that stays in force until then.
  std::vector<SettingChange> needsRestart;
  std::string banFile;
  std::size_t bansBefore = 0;
  std::size_t bans = 0;
  bool bansChanged = false;
  bool tokenChanged = false;  // told by the observer
};

// Reads server.cfg, the ban file and (through the observer) the token file
// again, on the loop's thread between passes, and puts what changed in force
// at once; sessions and players are not touched. Told to the operator with
// who asked for it (`by`).
ReloadReport Reload(ServerState& state, const char* by);

}  // namespace server
