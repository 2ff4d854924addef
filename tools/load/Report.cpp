#include "Report.h"

#include <cinttypes>

#include "ChaosReport.h"

namespace load {
namespace {

double Ms(uint64_t ns) { return static_cast<double>(ns) / 1e6; }

double CpuUsPerDelivery(const RunResult& r) {
  return r.serverCpuUs >= 0 && r.deliveries > 0 ? static_cast<double>(r.serverCpuUs) / static_cast<double>(r.deliveries)
                                                : -1;
}

double Percent(int64_t cpuUs, double seconds) {
  return cpuUs >= 0 && seconds > 0 ? static_cast<double>(cpuUs) / (seconds * 1e4) : -1;
}

std::string Number(double value, const char* format = "%.3f") {
  if (value < 0) return "null";
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

bool CapacityFound(const RunResult& r) { return r.heldStep >= 0; }

// The capacity mode pushes the server past what it holds: the steps beyond
// its capacity may lose and drop, and only the checks of content still count.
bool CapacityPassed(const RunResult& r) {
  return r.setupFailure.empty() && r.corrupted == 0 && r.misrouted == 0 && r.serverAlive && CapacityFound(r);
}

std::string CapacityJson(const RunResult& r) {
  if (r.steps.empty() && r.capacityEnd.empty()) return {};
  std::string text;
  char item[256];
  if (CapacityFound(r)) {
    const CapacityStep& held = r.steps[static_cast<size_t>(r.heldStep)];
    std::snprintf(item, sizeof item,
                  ",\"capacity_deliveries_per_s\":%.0f,\"capacity_rate\":%.2f,\"capacity_p99_ms\":%.3f,"
                  "\"capacity_server_cpu_percent\":%s",
                  held.deliveriesPerS, held.rate, static_cast<double>(held.p99Ns) / 1e6,
                  Number(held.serverCpuPercent, "%.1f").c_str());
    text += item;
  } else {
    text += ",\"capacity_deliveries_per_s\":null";
  }
  text += ",\"capacity_end\":\"" + r.capacityEnd + "\",\"steps\":[";
  for (size_t k = 0; k < r.steps.size(); ++k) {
    const CapacityStep& step = r.steps[k];
    std::snprintf(item, sizeof item,
                  "%s{\"rate\":%.2f,\"sent_per_s\":%.0f,\"deliveries_per_s\":%.0f,\"p50_ms\":%.3f,"
                  "\"p99_ms\":%.3f,\"server_cpu_percent\":%s,\"held\":%s}",
                  k == 0 ? "" : ",", step.rate, step.sentPerS, step.deliveriesPerS,
                  static_cast<double>(step.p50Ns) / 1e6, static_cast<double>(step.p99Ns) / 1e6,
                  Number(step.serverCpuPercent, "%.1f").c_str(), step.held ? "true" : "false");
    text += item;
  }
  return text + "]";
}

}  // namespace

bool Passed(const RunResult& r) {
  if (!r.steps.empty() || !r.capacityEnd.empty()) return CapacityPassed(r);
  return r.setupFailure.empty() && r.lost == 0 && r.corrupted == 0 && r.misrouted == 0 && r.outOfOrder == 0 &&
         r.unexpected == 0 && r.disconnected == 0 && r.serverAlive && ChaosPassed(r.chaos);
}

void PrintSummary(std::FILE* out, const LoadOptions& o, const RunResult& r) {
  std::fprintf(out, "%d players in %d sessions of %d, %g msg/s each of %d bytes, %g s\n", o.players, r.sessions,
               o.group, o.rate, o.size, o.durationS);
  if (!r.setupFailure.empty()) {
    std::fprintf(out, "FAILED: %s\n", r.setupFailure.c_str());
    return;
  }
  std::fprintf(out, "sent %" PRIu64 ", deliveries %" PRIu64 " of %" PRIu64 ": lost %" PRIu64 ", corrupted %" PRIu64
               ", misrouted %" PRIu64 ", out of order %" PRIu64 "\n",
               r.sent, r.deliveries, r.expected, r.lost, r.corrupted, r.misrouted, r.outOfOrder);
  if (r.unexpected + r.disconnected + r.skippedSends > 0) {
    std::fprintf(out, "unexpected messages %" PRIu64 ", players let go %" PRIu64 ", sends skipped (queue full) %" PRIu64
                 "\n", r.unexpected, r.disconnected, r.skippedSends);
    if (!r.disconnectCauses.empty()) std::fprintf(out, "players let go: %s\n", r.disconnectCauses.c_str());
  }
  std::fprintf(out, "latency: p50 %.3f ms, p99 %.3f ms, p99.9 %.3f ms, max %.3f ms\n", Ms(r.p50Ns), Ms(r.p99Ns),
               Ms(r.p999Ns), Ms(r.maxNs));
  if (r.windows > 0) {
    std::fprintf(out, "in the %d marked windows (%" PRIu64 " deliveries): p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                 r.windows, r.windowMessages, Ms(r.windowP50Ns), Ms(r.windowP99Ns), Ms(r.windowMaxNs));
  }
  if (r.serverMeasured) {
    std::fprintf(out, "server: %s us CPU per delivery (%s%% of a core over the %.1f s of traffic), idle %s%%, "
                 "peak RSS %s KiB%s\n",
                 Number(CpuUsPerDelivery(r), "%.2f").c_str(), Number(Percent(r.serverCpuUs, r.trafficS), "%.1f").c_str(),
                 r.trafficS,
                 Number(r.idleCpuPercent, "%.2f").c_str(), Number(static_cast<double>(r.peakRssKib), "%.0f").c_str(),
                 r.serverAlive ? "" : ", NOT RUNNING ANY MORE");
  }
  PrintChaos(out, r.chaos);
  if (CapacityFound(r)) {
    const CapacityStep& held = r.steps[static_cast<size_t>(r.heldStep)];
    std::fprintf(out, "capacity: %.0f deliveries a second held (%.1f msg/s each, p99 %.3f ms), server %s%% of a core; "
                 "then %s\n", held.deliveriesPerS, held.rate, static_cast<double>(held.p99Ns) / 1e6,
                 Number(held.serverCpuPercent, "%.1f").c_str(), r.capacityEnd.c_str());
  } else if (!r.steps.empty()) {
    std::fprintf(out, "capacity: not even the first step held: %s\n", r.capacityEnd.c_str());
  }
  std::fprintf(out, "this tool: %s%% of a core\n", Number(Percent(r.toolCpuUs, r.trafficS), "%.1f").c_str());
  std::fprintf(out, "%s\n", Passed(r) ? "PASSED" : "FAILED");
}

std::string JsonLine(const LoadOptions& o, const RunResult& r) {
  char text[16384];
  std::snprintf(
      text, sizeof text,
      "{\"players\":%d,\"group\":%d,\"rate\":%g,\"size\":%d,\"duration_s\":%g,\"sessions\":%d,"
      "\"sent\":%" PRIu64 ",\"deliveries\":%" PRIu64 ",\"expected\":%" PRIu64 ",\"lost\":%" PRIu64
      ",\"corrupted\":%" PRIu64 ",\"misrouted\":%" PRIu64 ",\"out_of_order\":%" PRIu64 ",\"unexpected\":%" PRIu64
      ",\"disconnected\":%" PRIu64 ",\"skipped_sends\":%" PRIu64 ","
      "\"latency_p50_ms\":%.3f,\"latency_p99_ms\":%.3f,\"latency_p999_ms\":%.3f,\"latency_max_ms\":%.3f,"
      "\"windows\":%d,\"window_deliveries\":%" PRIu64 ",\"window_latency_p50_ms\":%.3f,"
      "\"window_latency_p99_ms\":%.3f,\"window_latency_max_ms\":%.3f,"
      "\"traffic_s\":%.3f,"
      "\"server_cpu_us_per_delivery\":%s,\"server_cpu_percent\":%s,\"server_idle_cpu_percent\":%s,"
      "\"server_peak_rss_kib\":%s,\"tool_cpu_percent\":%s%s%s,\"ok\":%s}",
      o.players, o.group, o.rate, o.size, o.durationS, r.sessions, r.sent, r.deliveries, r.expected, r.lost,
      r.corrupted, r.misrouted, r.outOfOrder, r.unexpected, r.disconnected, r.skippedSends, Ms(r.p50Ns), Ms(r.p99Ns),
      Ms(r.p999Ns), Ms(r.maxNs), r.windows, r.windowMessages, Ms(r.windowP50Ns), Ms(r.windowP99Ns), Ms(r.windowMaxNs),
      r.trafficS, Number(CpuUsPerDelivery(r)).c_str(), Number(Percent(r.serverCpuUs, r.trafficS)).c_str(),
      Number(r.idleCpuPercent).c_str(), Number(static_cast<double>(r.peakRssKib), "%.0f").c_str(),
      Number(Percent(r.toolCpuUs, r.trafficS)).c_str(), ChaosJson(r.chaos).c_str(), CapacityJson(r).c_str(), Passed(r) ? "true" : "false");
  return text;
}

}  // namespace load
