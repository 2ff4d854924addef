#pragma once
#include <cstdint>

#include "net/ClientConnection.h"
#include "server/Refusal.h"
#include "server/ServerState.h"

namespace server {

// Why a newcomer of this address (host byte order) is turned away, or None.
Refusal JudgeNewcomer(const ServerState& state, std::uint32_t address);

// Tells the operator why the newcomer of `address` on `slot` was turned
// away, tells the observer and counts it.
void ReportRefusal(ServerState& state, const net::ClientConnection& slot, std::uint32_t address, Refusal refusal);

// The judge a client slot's accept asks, keeping its verdict for the caller.
class SlotAdmission : public net::AdmissionJudge {
 public:
  explicit SlotAdmission(const ServerState& state) : state_(state) {}
  bool Admits(std::uint32_t address) override;

  Refusal refusal = Refusal::None;
  std::uint32_t address = 0;

 private:
  const ServerState& state_;
};

}  // namespace server
