#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Connection.h"
#include "DeliveryChecker.h"
#include "DropCauses.h"
#include "HostileCrowd.h"
#include "LinuxNet.h"
#include "LoadOptions.h"
#include "ProcReader.h"
#include "SendSchedule.h"

namespace load {

// What the chaos mode found beside the checked traffic; -1 when not measured.
struct ChaosResult {
  bool ran = false;
  int serverPid = 0;         // 0: the checks of the server's /proc could not be asked for
  HostileCounts hostile;
  int64_t fdsBaseline = -1;  // the server's open descriptors after the ramp
  int64_t fdsEnd = -1;       // after the settle
  int64_t fdsPeak = -1;      // sampled once a second
  int64_t listenersBaseline = -1;  // its listening sockets: every free slot, the operator ports
  int64_t listenersEnd = -1;
  int64_t rssStartKib = -1;  // VmRSS after the ramp
  int64_t rssEndKib = -1;    // after the settle
  double settleS = 0;        // how long the hostile peers and descriptors took to go
  int64_t settleCpuUs = -1;  // the server's CPU over the settle, kept out of the traffic's
  bool probeRan = false;
  std::string probeFailure;  // empty when a fresh session formed and relayed at the end
};

struct CrewShare;

// One step of the capacity mode, as measured.
struct CapacityStep {
  double rate = 0;               // messages a second per player, as planned
  double sentPerS = 0;           // as offered
  double deliveriesPerS = 0;     // of the step's messages, within the grace
  double owedPerS = 0;
  uint64_t p50Ns = 0, p99Ns = 0;
  double serverCpuPercent = -1;  // of one core
  bool held = false;
};

// What a run found; the report is printed from it.
struct RunResult {
  std::string setupFailure;  // empty unless the run could not get its sessions going
  int sessions = 0;
  uint64_t sent = 0, deliveries = 0, expected = 0, lost = 0;
  uint64_t corrupted = 0, misrouted = 0, outOfOrder = 0;
  uint64_t unexpected = 0;    // anything else a player received in its session
  uint64_t disconnected = 0;  // players the server let go before the end
  std::string disconnectCauses;  // why, as far as the wire tells; empty when none
  uint64_t skippedSends = 0;  // sends that found the player's queue full
  uint64_t p50Ns = 0, p99Ns = 0, p999Ns = 0, maxNs = 0;
  int windows = 0;  // marked by SIGUSR1 (--window-ms)
  uint64_t windowMessages = 0, windowP50Ns = 0, windowP99Ns = 0, windowMaxNs = 0;
  double trafficS = 0;        // sending and draining: the traffic window
  int64_t toolCpuUs = -1;     // over the same time
  bool serverMeasured = false;
  bool serverAlive = true;
  double idleCpuPercent = -1;
  int64_t serverCpuUs = -1;   // over the traffic window
  int64_t peakRssKib = -1;
  ChaosResult chaos;
  std::vector<CapacityStep> steps;  // the capacity mode's, in order
  int heldStep = -1;                // the last that held; -1: none
  std::string capacityEnd;          // why the steps ended
};

class LoadRun {
 public:
  // A thread of a crew (--threads, --capacity) shares `share` with the others.
  explicit LoadRun(const LoadOptions& options, CrewShare* share = nullptr, int thread = 0);
  RunResult Run();
  const DeliveryChecker& Checker() const { return checker_; }

 private:
  struct Player {
    Connection link;
    int64_t seed = 0;
    int playerNumber = -1;
    int numPlayers = -1;
    bool formed = false;       // RND, PLR and NUP received
    bool sawCountdown = false;
    int lastConnectError = 0;
    int64_t retryAtNs = 0;     // refused connects are retried until the batch's deadline
    int64_t openedNs = 0;      // when the connection was made
    int64_t lastKeepAliveNs = 0;
    bool receivedAny = false;  // since the connection was made
    uint64_t refusals = 0;     // closed by the server right after the accept
  };

  bool Setup();
  bool SetGroupOnMonitor();
  void MeasureIdle();
  bool Ramp();
  bool FormBatch(int batch);
  std::string CheckBatch(int batch) const;
  std::string WithDisconnects(std::string text) const;
  void Traffic();
  void Drain();
  void CloseTrafficWindow();
  void Finish();
  // The chaos mode's phases (LoadRunChaos.cpp); each does nothing without --chaos.
  void BeginChaos();
  void SampleChaos();
  void Settle();
  void Probe();

  bool WaitForRampTurn();
  void PassRampTurn(bool ramped);
  bool WaitForStart();
  bool TrafficEnds() const;
  void HandInSteps(bool all);
  void Poll(int timeoutMs);
  void PollNs(int64_t timeoutNs);
  void OnReadable(int index);
  void OnMessage(int index, std::string_view text);
  void OnFormationMessage(Player& player, std::string_view text);
  void Disconnect(int index);
  void SendKeepAlives();
  void SendLoad(int index);
  void Progress(const char* phase);

  int64_t NowNs() const;
  double Elapsed(int64_t sinceNs) const { return static_cast<double>(nowNs_ - sinceNs) / 1e9; }

  LoadOptions options_;
  CrewShare* share_;
  int thread_;
  RunResult result_;
  SendSchedule schedule_;
  std::vector<uint64_t> stepSent_;  // the capacity mode's sends, by step
  int stepsHandedIn_ = 0;
  net::Poller poller_;
  uint32_t address_ = 0;
  std::vector<Player> players_;
  DeliveryChecker checker_;
  std::unique_ptr<char[]> scratch_;
  int64_t nowNs_ = 0;
  int64_t startNs_ = 0;
  int64_t trafficStartNs_ = -1;
  int64_t keepAliveStartNs_ = 0;
  uint64_t keepAlivesSent_ = 0;
  int64_t nextProgressNs_ = 0;
  int64_t lastProgressCpuUs_ = -1;
  int64_t lastProgressNs_ = 0;
  int connectedPlayers_ = 0;
  DropCauses drops_;
  std::unique_ptr<HostileCrowd> crowd_;
  int64_t nextChaosSampleNs_ = 0;
};

}  // namespace load
