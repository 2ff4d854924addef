#include "admin/MetricsText.h"

#include <cinttypes>
#include <cstdio>


namespace admin {
namespace {

class Exposition {
 public:
  void Family(const char* name, const char* type, const char* help) {
    text_ += "# HELP ";
    text_ += name;
    text_ += ' ';
    text_ += help;
    text_ += "\n# TYPE ";
    text_ += name;
    text_ += ' ';
    text_ += type;
    text_ += '\n';
  }
  void Sample(const char* name, std::uint64_t value, const char* labels = "") {
    char line[256];
    std::snprintf(line, sizeof line, "%s%s %" PRIu64 "\n", name, labels, value);
    text_ += line;
  }
  void SignedSample(const char* name, std::int64_t value) {
    char line[256];
    std::snprintf(line, sizeof line, "%s %" PRId64 "\n", name, value);
    text_ += line;
  }
  void Sample(const char* name, double value) {
    char line[256];
    std::snprintf(line, sizeof line, "%s %.6f\n", name, value);
    text_ += line;
  }
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

void AddGauges(Exposition& out, const server::ServerCounters& counters) {
  out.Family("pelvorin_client_slots", "gauge", "Client slots configured (NUM_OF_CLIENTS).");
  out.Sample("pelvorin_client_slots", counters.slots);
  out.Family("pelvorin_client_slots_listening", "gauge",
             "Client slots listening for a client: neither taken nor on a port that cannot be opened.");
  out.Sample("pelvorin_client_slots_listening", counters.slotsListening);
  out.Family("pelvorin_clients_connected", "gauge", "Client slots with a client connected, in the lobby or playing.");
  out.Sample("pelvorin_clients_connected", counters.clientsConnected);
  out.Family("pelvorin_lobby_clients", "gauge", "Clients waiting in the lobby.");
  out.Sample("pelvorin_lobby_clients", counters.lobbyClients);
  out.Family("pelvorin_sessions_running", "gauge", "Game sessions running.");
  out.Sample("pelvorin_sessions_running", counters.sessionsRunning);
  out.Family("pelvorin_players_per_session", "gauge", "Players a session forms with (CLIENTS_PER_GROUP).");
  // As set, also when the monitor has set it to 0 or less.
  out.SignedSample("pelvorin_players_per_session", counters.playersPerSession);
}

void AddCounters(Exposition& out, const server::ServerCounters& all) {
  const session::SessionCounters& counters = all.sessions;
  out.Family("pelvorin_sessions_formed_total", "counter", "Game sessions formed.");
  out.Sample("pelvorin_sessions_formed_total", counters.sessionsFormed);
  out.Family("pelvorin_messages_relayed_total", "counter", "Game messages relayed, each once whatever its receivers.");
  out.Sample("pelvorin_messages_relayed_total", counters.messagesRelayed);
  out.Family("pelvorin_relayed_bytes_total", "counter", "Bytes of the game messages relayed, NUL included, each once.");
  out.Sample("pelvorin_relayed_bytes_total", counters.bytesRelayed);
  out.Family("pelvorin_deliveries_total", "counter", "Relayed messages sent to a receiver, one per receiver.");
  out.Sample("pelvorin_deliveries_total", counters.deliveries);
  out.Family("pelvorin_players_removed_total", "counter",
             "Players removed: idle, failed, outdated, slow or kicked in a session; reset: players and lobby clients.");
  for (int cause = 0; cause < session::kRemovalCauseCount; ++cause) {
    char labels[32];
    std::snprintf(labels, sizeof labels, "{cause=\"%s\"}", session::kRemovalCauseNames[cause]);
    out.Sample("pelvorin_players_removed_total", counters.playersRemoved[cause], labels);
  }
  out.Family("pelvorin_lobby_clients_dropped_total", "counter", "Lobby clients dropped as idle or failed.");
  out.Sample("pelvorin_lobby_clients_dropped_total", all.lobbyClientsDropped);
  out.Family("pelvorin_refused_connections_total", "counter",
             "Clients refused right after their accept: address_limit (MAX_CLIENTS_PER_ADDRESS) or banned.");
  out.Sample("pelvorin_refused_connections_total", all.refusedAddressLimit, "{reason=\"address_limit\"}");
  out.Sample("pelvorin_refused_connections_total", all.refusedBanned, "{reason=\"banned\"}");
  out.Family("pelvorin_console_dropped_total", "counter",
             "Console output dropped because the console could not keep up: statistics blocks, or lines.");
  out.Sample("pelvorin_console_dropped_total", all.consoleDroppedBlocks, "{kind=\"statistics\"}");
  out.Sample("pelvorin_console_dropped_total", all.consoleDroppedLines, "{kind=\"line\"}");
}

void AddPassDurations(Exposition& out, const server::PassHistogram& passes) {
  out.Family("pelvorin_pass_duration_seconds", "histogram", "Time the main loop's passes took, waits excluded.");
  for (std::size_t i = 0; i < server::PassHistogram::kBucketCount; ++i) {
    char labels[32];
    std::snprintf(labels, sizeof labels, "{le=\"%s\"}", server::PassHistogram::kBoundNames[i]);
    out.Sample("pelvorin_pass_duration_seconds_bucket", passes.atMost[i], labels);
  }
  out.Sample("pelvorin_pass_duration_seconds_bucket", passes.count, "{le=\"+Inf\"}");
  out.Sample("pelvorin_pass_duration_seconds_sum", static_cast<double>(passes.sumUs) / 1e6);
  out.Sample("pelvorin_pass_duration_seconds_count", passes.count);
}

}  // namespace

std::string ComposeMetricsText(const server::ServerCounters& counters) {
  Exposition out;
  AddGauges(out, counters);
  AddCounters(out, counters);
  AddPassDurations(out, counters.passDurations);
  out.Family("pelvorin_start_time_seconds", "gauge", "When the server started, in seconds since the Unix epoch.");
  out.Sample("pelvorin_start_time_seconds", counters.startTimeSeconds);
  out.Family("pelvorin_build_info", "gauge", "The server's version, in the label; the value is always 1.");
  // PELVORIN_VERSION comes from the build, from the version of its project().
  out.Sample("pelvorin_build_info", 1, "{version=\"" PELVORIN_VERSION "\"}");
  return out.Take();
}

}  // namespace admin
