// Any bytes as the state a running server hands to a new process: the reader
// refuses it with a reason or takes it whole, never reading past its end;
// what it took, written again and read again, is the same snapshot.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "handover/Snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  handover::Snapshot snapshot;
  std::string why;
  if (!handover::ReadSnapshot(bytes, snapshot, why)) {
    if (why.empty()) std::abort();
    return 0;
  }
  std::string written = handover::WriteSnapshot(snapshot);
  handover::Snapshot again;
  if (!handover::ReadSnapshot(written, again, why)) std::abort();
  if (handover::WriteSnapshot(again) != written) std::abort();
  // What the new process relies on before it touches anything.
  for (const handover::CarriedSession& game : again.sessions) {
    if (game.players.size() > static_cast<std::size_t>(session::kMaxPlayers) || game.createdTick == 0) std::abort();
    for (const handover::CarriedPlayer& player : game.players) {
      if (player.clientIndex < 0 || static_cast<std::size_t>(player.clientIndex) >= again.slots.size()) std::abort();
      if (player.name.size() >= static_cast<std::size_t>(session::kNameSize)) std::abort();
    }
  }
  for (const net::CarriedConnection& slot : again.slots) {
    if (slot.inbox.size() > static_cast<std::size_t>(net::kInboxSize)) std::abort();
  }
  return 0;
}
