#include "server/RefusalLog.h"

#include <string>

#include "bans/BanList.h"
#include "net/Address.h"
#include "server/BansInForce.h"
#include "server/Log.h"
#include "server/Notices.h"
#include "server/ServerState.h"

namespace server {

bool RefusalLog::Record(std::uint32_t address, platform::Tick now) {
  auto entry = entries_.find(address);
  if (entry != entries_.end()) {
    ++entry->second.unsaid;
    return false;
  }
  if (entries_.size() < kMaxAddresses) {
    entries_.emplace(address, Entry{now, 0});
    return true;
  }
  if (othersUnsaid_ == 0) othersSince_ = now;
  ++othersUnsaid_;
  return false;
}

namespace {

// The reason as the metrics label it, so that a collector can select on either.
void Say(ServerState& state, LogEvent event, const char* reason, const std::string& text) {
  state.notices.Tell(NoticeLevel::Warning, event, text, {{"reason", reason}});
}

// The ban that turned the newcomer away, and until when.
void SayBanned(ServerState& state, int port, std::uint32_t address) {
  const bans::Ban* ban = BanHolding(state, address);
  if (ban == nullptr) return;
  Say(state, LogEvent::Refused, "banned",
      "Refused a client on port " + std::to_string(port) + ": " + net::FormatAddress(address) + " is banned " +
          bans::Lasting(*ban) + " (" + net::FormatRange(ban->range) + ").");
}

}  // namespace

void NoteRefusal(ServerState& state, int port, std::uint32_t address, bool banned) {
  if (banned) {
    if (state.bannedRefusalLog.Record(address, platform::timeGetTime())) SayBanned(state, port, address);
    return;
  }
  if (!state.refusalLog.Record(address, platform::timeGetTime())) return;
  Say(state, LogEvent::Refused, "address_limit",
      "Refused a client on port " + std::to_string(port) + ": " + net::FormatAddress(address) + " already holds " +
          std::to_string(state.settings.MAX_CLIENTS_PER_ADDRESS) + " client slots.");
}

void ReportFoldedRefusals(ServerState& state) {
  if (!state.refusalLog.IsEmpty()) {
    state.refusalLog.TakeDue(platform::timeGetTime(), [&](std::uint32_t address, std::uint64_t count) {
      if (address == 0) {
        Say(state, LogEvent::RefusedMore, "address_limit",
            "Refused " + std::to_string(count) + " more clients from other addresses in the last minute.");
        return;
      }
      Say(state, LogEvent::RefusedMore, "address_limit",
          "Refused " + std::to_string(count) + " more clients from " + net::FormatAddress(address) +
              " in the last minute: it holds " + std::to_string(state.settings.MAX_CLIENTS_PER_ADDRESS) +
              " client slots.");
    });
  }
  if (state.bannedRefusalLog.IsEmpty()) return;
  state.bannedRefusalLog.TakeDue(platform::timeGetTime(), [&](std::uint32_t address, std::uint64_t count) {
    if (address == 0) {
      Say(state, LogEvent::RefusedMore, "banned",
          "Refused " + std::to_string(count) + " more banned clients from other addresses in the last minute.");
      return;
    }
    Say(state, LogEvent::RefusedMore, "banned",
        "Refused " + std::to_string(count) + " more clients from " + net::FormatAddress(address) +
            " in the last minute: it is banned.");
  });
}

}  // namespace server
