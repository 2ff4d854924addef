#pragma once
#include <cstdint>
#include <string>

namespace load {

// What one run of the load tool does, as the command line asks for it.
struct LoadOptions {
  std::string host = "127.0.0.1";
  int basePort = 8001;    // the server's first client slot; the monitor is basePort - 2
  int firstSlot = 0;      // the tool's players take slots firstSlot upwards
  int players = 8;
  int group = 4;
  double rate = 10;       // messages a second per player
  int size = 64;          // bytes of text per message, NUL not counted
  double durationS = 10;
  double drainS = 2;      // after the last send, for the deliveries still on their way
  double rampTimeoutS = 10;  // per batch: the wait for its session to form
  double idleS = 3;       // server CPU measured idle before the ramp (with serverPid)
  int serverPid = 0;
  bool setGroup = false;  // sends "PG<group>" to the monitor before the ramp
  bool jsonOnly = false;
  // The chaos mode: hostile peers on their own slots above the players'.
  bool chaos = false;
  int chaosSlots = 16;
  double chaosRate = 20;     // hostile connections begun a second
  uint32_t chaosKinds = 0;   // a bit per HostileKind; 0 until parsed: every kind
  uint64_t chaosSeed = 1;
  double settleS = 60;       // at most, for the hostile peers to go and the descriptors to come back
  // Each SIGUSR1 marks this long from its arrival as a window whose messages'
  // latency is also told apart (a hand-over's pause, for one), and a SIGUSR2
  // ends the sending before --duration is over; 0: neither.
  double windowMs = 0;
  // Realistic senders: each player at a phase of its own, every gap drawn
  // within +-jitter of the period; without it, the players take turns.
  bool spread = false;
  double jitter = 0.5;
  uint64_t seed = 1;
  // The players are split between this many threads, whole sessions each.
  int threads = 1;
  // The capacity mode: from --rate up, by stepFactor every stepS seconds,
  // until the p99 of a step passes the bound, a delivery misses it or
  // maxRate is reached; it reports the last step that held.
  bool capacity = false;
  double p99BoundMs = 5;
  double stepS = 3;
  double stepFactor = 1.25;
  double maxRate = 1000;
};

constexpr int kMaxPlayers = 1000;
constexpr int kMaxGroup = 12;
constexpr int kMaxText = 511;
constexpr int kMaxThreads = 16;

// The capacity mode's plan: its number of steps, and each one's rate.
int CapacitySteps(const LoadOptions& options);
double StepRate(const LoadOptions& options, int step);
// How long after its end a step's deliveries are awaited before it is judged.
constexpr int64_t kStepGraceNs = 1000000000;

// Fills `options` from the arguments; on failure `error` says why.
bool ParseLoadOptions(int argc, const char* const* argv, LoadOptions& options, std::string& error);
const char* LoadUsage();

}  // namespace load
