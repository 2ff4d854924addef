#include "ChaosReport.h"

#include <cinttypes>

namespace load {
namespace {

bool Measured(int64_t value) { return value >= 0; }

// What the server's /proc entries were to show; -1 where they could not be read.
bool ServerSeen(const ChaosResult& c) {
  return c.serverPid > 0 && Measured(c.fdsBaseline) && Measured(c.fdsEnd) && Measured(c.listenersBaseline) &&
         Measured(c.listenersEnd) && Measured(c.rssStartKib) && Measured(c.rssEndKib);
}

bool FdsBack(const ChaosResult& c) { return c.fdsEnd == c.fdsBaseline; }

bool ListenersBack(const ChaosResult& c) { return c.listenersEnd == c.listenersBaseline; }

int64_t RssGrowthKib(const ChaosResult& c) { return c.rssEndKib - c.rssStartKib; }

std::string Value(int64_t value) { return Measured(value) ? std::to_string(value) : "null"; }

}  // namespace

bool ChaosPassed(const ChaosResult& c) {
  if (!c.ran) return true;
  // A check that could not look has not passed.
  return c.hostile.notDropped == 0 && ServerSeen(c) && FdsBack(c) && ListenersBack(c) &&
         RssGrowthKib(c) < kRssGrowthLimitKib && c.probeRan && c.probeFailure.empty();
}

void PrintChaos(std::FILE* out, const ChaosResult& c) {
  if (!c.ran) return;
  const HostileCounts& h = c.hostile;
  std::fprintf(out, "hostile connections %" PRIu64 ":", h.Made());
  for (int k = 0; k < kHostileKindCount; ++k) {
    std::fprintf(out, "%s %s %" PRIu64 " (%" PRIu64 " taken)", k == 0 ? "" : ",",
                 HostileKindName(static_cast<HostileKind>(k)), h.made[k], h.connected[k]);
  }
  std::fprintf(out, "\n");
  std::fprintf(out, "hostile peers: at most %d at once, %" PRIu64 " refused, %" PRIu64 " in a session, %" PRIu64
               " closed by the server (%" PRIu64 " after an outdated DEF, %" PRIu64 " silent at 45 s), %" PRIu64
               " still open after the settle, starts without a free slot %" PRIu64 "\n",
               h.peakActive, h.refused, h.formed, h.closedByServer, h.ruleDrops, h.silentTimeouts, h.closedAtEnd,
               h.noFreeSlot);
  if (h.notDropped > 0) {
    std::fprintf(out, "FAULT: %" PRIu64 " silent peers were still connected after 50 s\n", h.notDropped);
  }
  if (c.serverPid <= 0) {
    std::fprintf(out, "FAULT: the server's descriptors, listening sockets and RSS were not checked: "
                      "the chaos checks need --server-pid\n");
  } else if (!ServerSeen(c)) {
    std::fprintf(out, "FAULT: /proc/%d of the server could not be read (a server of another user, such as the "
                      "packaged service? run the tool as that user or as root): its descriptors, listening sockets "
                      "and RSS were not checked\n", c.serverPid);
  } else {
    std::fprintf(out, "server descriptors: %" PRId64 " after the ramp, peak %" PRId64 ", %" PRId64
                 " after %.1f s of settle%s\n",
                 c.fdsBaseline, c.fdsPeak, c.fdsEnd, c.settleS, FdsBack(c) ? "" : ": NOT BACK TO THE BASELINE");
    std::fprintf(out, "server listening sockets: %" PRId64 " after the ramp, %" PRId64 " at the end%s\n",
                 c.listenersBaseline, c.listenersEnd,
                 ListenersBack(c) ? "" : ": THE SERVER STILL HOLDS SLOTS THE HOSTILE PEERS HAVE LEFT");
    std::fprintf(out, "server RSS: %" PRId64 " KiB after the ramp, %" PRId64 " KiB at the end (%+" PRId64
                 " KiB, limit %" PRId64 ")\n",
                 c.rssStartKib, c.rssEndKib, RssGrowthKib(c), kRssGrowthLimitKib);
  }
  if (Measured(c.settleCpuUs) && c.settleS > 0) {
    std::fprintf(out, "server CPU during the settle: %.1f%% of a core over %.1f s (not in the traffic's figures)\n",
                 static_cast<double>(c.settleCpuUs) / (c.settleS * 1e4), c.settleS);
  }
  if (!c.probeRan) {
    std::fprintf(out, "probe session: not run\n");
  } else {
    std::fprintf(out, "probe session: %s\n", c.probeFailure.empty() ? "formed and relayed" : c.probeFailure.c_str());
  }
}

std::string ChaosJson(const ChaosResult& c) {
  if (!c.ran) return {};
  const HostileCounts& h = c.hostile;
  std::string json = ",\"hostile_connections\":" + std::to_string(h.Made()) + ",\"hostile_by_kind\":{";
  for (int k = 0; k < kHostileKindCount; ++k) {
    if (k > 0) json += ",";
    json += "\"" + std::string(HostileKindName(static_cast<HostileKind>(k))) + "\":" + std::to_string(h.made[k]);
  }
  json += "},\"hostile_refused\":" + std::to_string(h.refused) + ",\"hostile_in_session\":" + std::to_string(h.formed) +
          ",\"hostile_closed_by_server\":" + std::to_string(h.closedByServer) +
          ",\"hostile_rule_drops\":" + std::to_string(h.ruleDrops) +
          ",\"hostile_silent_timeouts\":" + std::to_string(h.silentTimeouts) +
          ",\"hostile_not_dropped\":" + std::to_string(h.notDropped) +
          ",\"hostile_open_after_settle\":" + std::to_string(h.closedAtEnd) +
          ",\"hostile_peak_open\":" + std::to_string(h.peakActive) + ",\"server_fds_baseline\":" + Value(c.fdsBaseline) +
          ",\"server_fds_peak\":" + Value(c.fdsPeak) + ",\"server_fds_end\":" + Value(c.fdsEnd) +
          ",\"server_listening_baseline\":" + Value(c.listenersBaseline) +
          ",\"server_listening_end\":" + Value(c.listenersEnd) +
          ",\"server_rss_start_kib\":" + Value(c.rssStartKib) + ",\"server_rss_end_kib\":" + Value(c.rssEndKib) +
          ",\"settle_s\":" + std::to_string(c.settleS) + ",\"server_settle_cpu_us\":" + Value(c.settleCpuUs) +
          ",\"probe_ok\":" + (c.probeRan && c.probeFailure.empty() ? "true" : "false");
  return json;
}

}  // namespace load
