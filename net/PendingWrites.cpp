#include "net/PendingWrites.h"

#include <algorithm>

#include "net/ClientConnection.h"

namespace net {

void PendingWrites::Forget(const ClientConnection* connection) {
  listed_.erase(std::remove(listed_.begin(), listed_.end(), connection), listed_.end());
}

void PendingWrites::Flush(platform::Poller& poller, std::vector<std::uint32_t>& failed) {
  sending_.clear();
  jobs_.clear();
  for (ClientConnection* connection : listed_) {
    platform::SendJob job;
    if (!connection->TakeTurnWrite(job)) continue;
    sending_.push_back(connection);
    jobs_.push_back(job);
  }
  listed_.clear();
  if (!jobs_.empty()) poller.SendEach(jobs_.data(), static_cast<int>(jobs_.size()));
  for (std::size_t i = 0; i < jobs_.size(); ++i) {
    ClientConnection& connection = *sending_[i];
    if (!connection.TurnWriteDone(jobs_[i])) failed.push_back(connection.PollToken());
  }
}

}  // namespace net
