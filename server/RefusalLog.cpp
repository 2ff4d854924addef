#include "server/RefusalLog.h"

#include <cinttypes>

#include "bans/BanList.h"
#include "net/Address.h"
#include "server/BansInForce.h"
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

// The ban that turned the newcomer away, and until when.
void SayBanned(ServerState& state, int port, std::uint32_t address) {
  const bans::Ban* ban = BanHolding(state, address);
  if (ban == nullptr) return;
  state.notices.Notify(NoticeLevel::Warning, "Refused a client on port %d: %s is banned %s (%s).", port,
                       net::FormatAddress(address).c_str(), bans::Lasting(*ban).c_str(),
                       net::FormatRange(ban->range).c_str());
}

}  // namespace

void NoteRefusal(ServerState& state, int port, std::uint32_t address, bool banned) {
  if (banned) {
    if (state.bannedRefusalLog.Record(address, platform::timeGetTime())) SayBanned(state, port, address);
    return;
  }
  if (!state.refusalLog.Record(address, platform::timeGetTime())) return;
  state.notices.Notify(NoticeLevel::Warning, "Refused a client on port %d: %s already holds %d client slots.", port,
         net::FormatAddress(address).c_str(), state.settings.MAX_CLIENTS_PER_ADDRESS);
}

void ReportFoldedRefusals(ServerState& state) {
  if (!state.refusalLog.IsEmpty()) {
    state.refusalLog.TakeDue(platform::timeGetTime(), [&](std::uint32_t address, std::uint64_t count) {
      if (address == 0) {
        state.notices.Notify(NoticeLevel::Warning, "Refused %" PRIu64 " more clients from other addresses in the last minute.",
               count);
        return;
      }
      state.notices.Notify(NoticeLevel::Warning,
             "Refused %" PRIu64 " more clients from %s in the last minute: it holds %d client slots.", count,
             net::FormatAddress(address).c_str(), state.settings.MAX_CLIENTS_PER_ADDRESS);
    });
  }
  if (state.bannedRefusalLog.IsEmpty()) return;
  state.bannedRefusalLog.TakeDue(platform::timeGetTime(), [&](std::uint32_t address, std::uint64_t count) {
    if (address == 0) {
      state.notices.Notify(NoticeLevel::Warning,
             "Refused %" PRIu64 " more banned clients from other addresses in the last minute.", count);
      return;
    }
    state.notices.Notify(NoticeLevel::Warning, "Refused %" PRIu64 " more clients from %s in the last minute: it is banned.",
           count, net::FormatAddress(address).c_str());
  });
}

}  // namespace server
