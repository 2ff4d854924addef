#pragma once
#include <cstdint>
#include <vector>

#include "platform/Poller.h"

namespace net {

class ClientConnection;

// The connections that have output for their peers since the last flush: what
// one turn of the loop sends. A connection lists itself when its first bytes
// of the turn arrive, and the turn ends with one Flush, which hands the poller
// one send per connection, all in one batch.
class PendingWrites {
 public:
  bool IsEmpty() const { return listed_.empty(); }
  // By the connection itself, once per flush.
  void Add(ClientConnection* connection) { listed_.push_back(connection); }
  // A connection that goes away while it is listed.
  void Forget(const ClientConnection* connection);
  // One send per listed connection, in one SendEach. The poll tokens of the
  // connections whose send failed, or whose peer fell too far behind, are
  // put in `failed` for their owners.
  void Flush(platform::Poller& poller, std::vector<std::uint32_t>& failed);

 private:
  std::vector<ClientConnection*> listed_;
  // Kept from one flush to the next, so that a turn allocates nothing.
  std::vector<ClientConnection*> sending_;
  std::vector<platform::SendJob> jobs_;
};

}  // namespace net
