#include "HostileCrowd.h"

namespace load {
namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kSweepNs = 5 * kMs;
constexpr int64_t kReuseNs = 100 * kMs;
// A refused slot is most likely still held by the server: a peer that left a
// message unfinished is only let go at the idle limit.
constexpr int64_t kRefusedReuseNs = 10000 * kMs;
// The server's idle limit is 45 s; a silent peer dropped a little earlier
// still counts as timed out (the server's clock starts at its accept).
constexpr int64_t kSilentTimeoutNs = 44000 * kMs;

}  // namespace

uint64_t HostileCounts::Made() const {
  uint64_t total = 0;
  for (uint64_t n : made) total += n;
  return total;
}

HostileCrowd::HostileCrowd(const LoadOptions& options, uint32_t address)
    : options_(options),
      address_(address),
      random_(options.chaosSeed),
      peers_(static_cast<size_t>(options.chaosSlots)),
      reusableAtNs_(static_cast<size_t>(options.chaosSlots), 0),
      counted_(static_cast<size_t>(options.chaosSlots), true) {
  for (int k = 0; k < kHostileKindCount; ++k) {
    if (options.chaosKinds & (uint32_t{1} << k)) kinds_.push_back(static_cast<HostileKind>(k));
  }
}

void HostileCrowd::Begin(int64_t nowNs) {
  starting_ = true;
  beginNs_ = nowNs;
}

void HostileCrowd::Tick(net::Poller& poller, int64_t nowNs) {
  if (starting_) {
    auto due = static_cast<uint64_t>(static_cast<double>(nowNs - beginNs_) * options_.chaosRate / 1e9);
    for (; started_ < due; ++started_) StartOne(poller, nowNs);
  }
  if (nowNs < nextSweepNs_) return;
  nextSweepNs_ = nowNs + kSweepNs;
  for (size_t i = 0; i < peers_.size(); ++i) {
    if (!peers_[i].Active()) continue;
    peers_[i].Tick(poller, random_, nowNs);
    Account(static_cast<int>(i), nowNs);
  }
}

bool HostileCrowd::OnEvent(net::Poller& poller, const net::Event& event, char* scratch, size_t scratchSize,
                           int64_t nowNs) {
  if (event.tag < kTagBase || event.tag >= kTagBase + peers_.size()) return false;
  auto index = static_cast<int>(event.tag - kTagBase);
  peers_[static_cast<size_t>(index)].OnEvent(poller, event, scratch, scratchSize, random_, nowNs);
  Account(index, nowNs);
  return true;
}

void HostileCrowd::EndAll(net::Poller& poller, int64_t nowNs) {
  for (size_t i = 0; i < peers_.size(); ++i) {
    if (!peers_[i].Active()) continue;
    peers_[i].End(poller, HostileEnd::ByTool, nowNs);
    ++counts_.closedAtEnd;
    Account(static_cast<int>(i), nowNs);
  }
}

void HostileCrowd::StartOne(net::Poller& poller, int64_t nowNs) {
  int index = FreeSlot(nowNs);
  if (index < 0) {
    ++counts_.noFreeSlot;
    return;
  }
  HostileKind kind = DrawKind();
  // Silent peers hold their slot for 45 s: a quarter of the slots at most,
  // so that the other kinds still find room.
  if (kind == HostileKind::Silent && silentActive_ >= (options_.chaosSlots + 3) / 4) {
    if (kinds_.size() == 1) return;
    while (kind == HostileKind::Silent) kind = DrawKind();
  }
  auto slot = static_cast<size_t>(index);
  int port = options_.basePort + options_.firstSlot + options_.players + index;
  if (!peers_[slot].Start(poller, address_, port, kTagBase + slot, kind, random_, nowNs)) return;  // out of descriptors
  ++counts_.made[static_cast<int>(kind)];
  counted_[slot] = false;
  ++active_;
  if (kind == HostileKind::Silent) ++silentActive_;
  if (active_ > counts_.peakActive) counts_.peakActive = active_;
  Account(index, nowNs);
}

int HostileCrowd::FreeSlot(int64_t nowNs) {
  auto usable = [&](size_t i) { return !peers_[i].Active() && nowNs >= reusableAtNs_[i]; };
  size_t from = random_() % peers_.size();
  for (size_t n = 0; n < peers_.size(); ++n) {
    size_t i = (from + n) % peers_.size();
    if (usable(i)) return static_cast<int>(i);
  }
  return -1;
}

HostileKind HostileCrowd::DrawKind() { return kinds_[random_() % kinds_.size()]; }

void HostileCrowd::Account(int index, int64_t nowNs) {
  auto slot = static_cast<size_t>(index);
  const HostilePeer& peer = peers_[slot];
  if (counted_[slot] || peer.Active()) return;
  counted_[slot] = true;
  --active_;
  if (peer.Kind() == HostileKind::Silent) --silentActive_;
  reusableAtNs_[slot] = nowNs + (peer.Ending() == HostileEnd::Refused ? kRefusedReuseNs : kReuseNs);
  auto kind = static_cast<int>(peer.Kind());
  if (peer.Connected()) ++counts_.connected[kind];
  if (peer.Formed()) ++counts_.formed;
  switch (peer.Ending()) {
    case HostileEnd::Refused:
      ++counts_.refused;
      break;
    case HostileEnd::ByServer:
      ++counts_.closedByServer;
      if (peer.DroppedByRule()) ++counts_.ruleDrops;
      if (peer.Kind() == HostileKind::Silent && peer.LifeNs() >= kSilentTimeoutNs) ++counts_.silentTimeouts;
      break;
    case HostileEnd::NotDropped:
      ++counts_.notDropped;
      break;
    default:
      break;
  }
}

}  // namespace load
