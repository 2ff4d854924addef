#include "server/RefusalLog.h"

#include <cinttypes>

#include "server/BanList.h"
#include "server/Moderation.h"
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

void NoteRefusal(ServerState& state, int port, std::uint32_t address, bool banned) {
  if (banned) {
    if (state.bannedRefusalLog.Record(address, platform::timeGetTime())) ReportBannedNewcomer(state, port, address);
    return;
  }
  if (!state.refusalLog.Record(address, platform::timeGetTime())) return;
  Notify(state, NoticeLevel::Warning, "Refused a client on port %d: %s already holds %d client slots.", port,
         FormatAddress(address).c_str(), state.settings.MAX_CLIENTS_PER_ADDRESS);
}

void ReportFoldedRefusals(ServerState& state) {
  if (!state.refusalLog.IsEmpty()) {
    state.refusalLog.TakeDue(platform::timeGetTime(), [&](std::uint32_t address, std::uint64_t count) {
      if (address == 0) {
        Notify(state, NoticeLevel::Warning, "Refused %" PRIu64 " more clients from other addresses in the last minute.",
               count);
        return;
      }
      Notify(state, NoticeLevel::Warning,
             "Refused %" PRIu64 " more clients from %s in the last minute: it holds %d client slots.", count,
             FormatAddress(address).c_str(), state.settings.MAX_CLIENTS_PER_ADDRESS);
    });
  }
  if (state.bannedRefusalLog.IsEmpty()) return;
  state.bannedRefusalLog.TakeDue(platform::timeGetTime(), [&](std::uint32_t address, std::uint64_t count) {
    if (address == 0) {
      Notify(state, NoticeLevel::Warning,
             "Refused %" PRIu64 " more banned clients from other addresses in the last minute.", count);
      return;
    }
    Notify(state, NoticeLevel::Warning, "Refused %" PRIu64 " more clients from %s in the last minute: it is banned.",
           count, FormatAddress(address).c_str());
  });
}

}  // namespace server
