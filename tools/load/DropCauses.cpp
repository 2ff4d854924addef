#include "DropCauses.h"

namespace load {

bool DropCauses::Add(const Drop& drop) {
  if (!drop.receivedAny && drop.atNs - drop.openedNs <= kRefusedWithinNs) {
    ++counts_.refused;
    return true;
  }
  if (groupSize_ > 0 && drop.atNs - groupLastNs_ <= kTogetherNs) {
    ++groupSize_;
    groupLastNs_ = drop.atNs;
    return false;
  }
  Close(counts_, groupSize_, groupFirst_);
  groupSize_ = 1;
  groupFirst_ = drop;
  groupLastNs_ = drop.atNs;
  return false;
}

void DropCauses::Close(Counts& counts, uint64_t size, const Drop& first) {
  if (size >= 2) {
    counts.cutAtOnce += size;
  } else if (size == 1) {
    ++(first.atNs - first.lastKeepAliveNs >= kIdleLimitNs ? counts.idle : counts.other);
  }
}

DropCauses::Counts DropCauses::Seen() const {
  Counts counts = counts_;
  Close(counts, groupSize_, groupFirst_);
  return counts;
}

std::string DropCauses::Explain(bool withRefusals) const {
  Counts counts = Seen();
  if (!withRefusals) counts.refused = 0;
  std::string text;
  auto add = [&text](uint64_t count, const std::string& what) {
    if (count == 0) return;
    text += (text.empty() ? "" : "; ") + std::to_string(count) + what;
  };
  add(counts.refused,
      " connections were closed by the server right after their accept, before any message: it refuses them "
      "(MAX_CLIENTS_PER_ADDRESS below the players this tool runs from one address, or a ban of the address)");
  add(counts.cutAtOnce, " players were cut at once (someone used the reset port, or the server stopped)");
  add(counts.idle, " players were dropped 45 s or more after their last \"W\" (as idle: the tool fell behind)");
  add(counts.other, " players' connections were closed by the server for another reason");
  return text;
}

}  // namespace load
