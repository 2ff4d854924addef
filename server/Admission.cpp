#include "server/Admission.h"

#include "server/BansInForce.h"
#include "server/RefusalLog.h"

namespace server {
namespace {

// True when the address already holds as many slots as one address may.
bool HoldsTooManySlots(const ServerState& state, std::uint32_t address) {
  std::int32_t limit = state.settings.MAX_CLIENTS_PER_ADDRESS;
  if (limit <= 0) return false;
  std::int32_t held = 0;
  for (int k = 0; k < state.SlotCount(); ++k) {
    const net::ClientConnection& slot = state.Slot(k);
    if (slot.IsConnected() && slot.PeerAddress() == address) ++held;
  }
  return held >= limit;
}

}  // namespace

Refusal JudgeNewcomer(const ServerState& state, std::uint32_t address) {
  if (BanHolding(state, address) != nullptr) return Refusal::Banned;
  if (HoldsTooManySlots(state, address)) return Refusal::AddressLimit;
  return Refusal::None;
}

void ReportRefusal(ServerState& state, const net::ClientConnection& slot, std::uint32_t address, Refusal refusal) {
  switch (refusal) {
    case Refusal::AddressLimit:
      ++state.refusedAddressLimit;
      NoteRefusal(state, slot.port, address);
      break;
    case Refusal::Banned:
      ++state.refusedBanned;
      NoteRefusal(state, slot.port, address, true);
      break;
    case Refusal::None:
      return;
  }
  if (state.observer != nullptr) state.observer->ClientRefused(state.SlotIndex(slot), address, refusal);
}

bool SlotAdmission::Admits(std::uint32_t peerAddress) {
  address = peerAddress;
  refusal = JudgeNewcomer(state_, peerAddress);
  return refusal == Refusal::None;
}

}  // namespace server
