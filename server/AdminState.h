#pragma once
#include <cstdint>
#include <string>

#include "server/BanList.h"
#include "server/CounterHistory.h"
#include "server/EventRing.h"

namespace server {

// The operator's hold on single players: the bans and where they are kept,
// the admin API's token, and the events the API shows.
struct AdminState {
  BanList bans;
  // Every change of the bans is written here before it takes effect; empty:
  // kept in memory only (a fuzz target's server).
  std::string banFilePath;
  // What "Authorization: Bearer" must carry; empty: no path that needs it answers.
  std::string token;
  std::string tokenPath;  // where the token was read or written
  // Kept only while the admin port is wanted (METRICS_PORT:).
  EventRing events;
  // The counters of the last ten minutes, for the status page; kept on the same terms.
  CounterHistory history;
};

}  // namespace server
