#include "LoadRun.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "CrewShare.h"
#include "LoadMessage.h"

namespace load {
namespace {

constexpr size_t kScratchSize = 64 * 1024;
constexpr int64_t kSecondNs = 1000000000;
constexpr int64_t kMillisecondNs = 1000000;
constexpr int64_t kRetryNs = 100 * 1000000;
// The server drops a client after 45 s without "W"; every player sends one
// every 15 s, spread evenly over the players.
constexpr double kKeepAlivePeriodS = 15;
constexpr uint64_t kMonitorTag = uint64_t{1} << 40;

bool ParseDecimal(std::string_view text, int64_t& value) {
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty() || text.size() > 12) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  return true;
}

}  // namespace

LoadRun::LoadRun(const LoadOptions& options, CrewShare* share, int thread)
    : options_(options),
      share_(share),
      thread_(thread),
      schedule_(options.players, options.spread, options.jitter, options.seed),
      players_(static_cast<size_t>(options.players)),
      checker_(options.players, options.group, options.size),
      scratch_(new char[kScratchSize]) {}

int64_t LoadRun::NowNs() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

RunResult LoadRun::Run() {
  if (options_.windowMs > 0) net::CatchWindowSignal();
  nowNs_ = startNs_ = NowNs();
  nextProgressNs_ = startNs_ + kSecondNs;
  if (Setup() && (!options_.setGroup || SetGroupOnMonitor())) {
    MeasureIdle();
    bool ramped = WaitForRampTurn() && Ramp();
    PassRampTurn(ramped);
    if (ramped && WaitForStart()) {
      BeginChaos();
      Traffic();
      Drain();
      CloseTrafficWindow();
      Settle();
    }
  }
  // Players that go now would cost the server CPU while others' is measured.
  while (share_ != nullptr && !share_->measured.load()) Poll(5);
  Finish();
  Probe();
  return result_;
}

bool LoadRun::Setup() {
  if (!net::ParseIPv4(options_.host, address_)) {
    result_.setupFailure = "--host " + options_.host + " is not an IPv4 address";
    return false;
  }
  int descriptors = options_.players + (options_.chaos ? options_.chaosSlots : 0) + 64;
  if (!net::RaiseFileLimit(static_cast<uint64_t>(descriptors))) {
    result_.setupFailure = "cannot raise the open-file limit to " + std::to_string(descriptors) +
                           " descriptors (ulimit -n)";
    return false;
  }
  if (!poller_.Valid()) {
    result_.setupFailure = "cannot create an epoll instance";
    return false;
  }
  if (options_.serverPid > 0 && !ProcessAlive(options_.serverPid)) {
    result_.setupFailure = "no process with --server-pid " + std::to_string(options_.serverPid);
    return false;
  }
  return true;
}

// "PG<group>" to the monitor, then the wait for its "num set to: " reply.
bool LoadRun::SetGroupOnMonitor() {
  Connection monitor;
  int port = options_.basePort - 2;
  std::string failure = "the monitor port " + std::to_string(port) + " did not take \"PG\"";
  if (!monitor.Connect(poller_, address_, port, kMonitorTag)) {
    result_.setupFailure = failure;
    return false;
  }
  std::string command = "PG" + std::to_string(options_.group);
  bool replied = false;
  int64_t deadline = NowNs() + 3 * kSecondNs;
  while (!replied && monitor.State() != LinkState::Closed && (nowNs_ = NowNs()) < deadline) {
    net::Event events[4];
    int n = poller_.Wait(events, 4, 50);
    for (int i = 0; i < n; ++i) {
      if (monitor.State() == LinkState::Connecting && events[i].writable) {
        if (int error = monitor.FinishConnect(poller_); error != 0) {
          failure += ": " + net::ErrorText(error) + " (another monitor connected?)";
          break;
        }
        monitor.Send(poller_, command.c_str(), command.size() + 1);
      } else if (monitor.State() == LinkState::Open && events[i].readable) {
        int status = monitor.Receive(scratch_.get(), kScratchSize,
                                     [&](std::string_view text) { replied |= text == "num set to: "; });
        if (status != 0) monitor.Close(poller_);
      } else if (monitor.State() == LinkState::Open && events[i].writable) {
        monitor.Flush(poller_);
      }
    }
  }
  monitor.Close(poller_);
  if (!replied) result_.setupFailure = failure;
  return replied;
}

void LoadRun::MeasureIdle() {
  if (options_.serverPid <= 0 || options_.idleS <= 0) return;
  ProcessSample before = SampleProcess(options_.serverPid);
  int64_t from = NowNs();
  int64_t until = from + static_cast<int64_t>(options_.idleS * 1e9);
  while ((nowNs_ = NowNs()) < until) Poll(static_cast<int>((until - nowNs_) / 1000000) + 1);
  ProcessSample after = SampleProcess(options_.serverPid);
  if (before.cpuUs >= 0 && after.cpuUs >= 0) {
    result_.idleCpuPercent = static_cast<double>(after.cpuUs - before.cpuUs) /
                             (static_cast<double>(nowNs_ - from) / 1e3) * 100;
  }
}

bool LoadRun::Ramp() {
  keepAliveStartNs_ = NowNs();
  int batches = options_.players / options_.group;
  for (int batch = 0; batch < batches; ++batch) {
    if (!FormBatch(batch)) return false;
    result_.sessions = batch + 1;
  }
  return true;
}

// Connects one batch of players and waits until the server has made them a
// session of their own.
bool LoadRun::FormBatch(int batch) {
  int first = batch * options_.group;
  int end = first + options_.group;
  int64_t deadline = NowNs() + static_cast<int64_t>(options_.rampTimeoutS * 1e9);
  for (int i = first; i < end; ++i) players_[static_cast<size_t>(i)].retryAtNs = 0;
  for (;;) {
    nowNs_ = NowNs();
    bool allFormed = true;
    for (int i = first; i < end; ++i) {
      Player& player = players_[static_cast<size_t>(i)];
      allFormed &= player.formed;
      if (player.link.State() == LinkState::Closed && !player.formed && nowNs_ >= player.retryAtNs) {
        int port = options_.basePort + options_.firstSlot + i;
        if (!player.link.Connect(poller_, address_, port, static_cast<uint64_t>(i))) {
          result_.setupFailure = "cannot open a socket for slot port " + std::to_string(port);
          return false;
        }
      }
    }
    if (allFormed) break;
    if (std::string wrong = CheckBatch(batch); !wrong.empty()) {
      result_.setupFailure = WithDisconnects(wrong);
      return false;
    }
    if (nowNs_ >= deadline) {
      std::string text;
      // A refusal shows as a connection that is made, then closed at once:
      // between two tries the link may be open, closed or connecting.
      for (int i = first; i < end && text.empty(); ++i) {
        const Player& player = players_[static_cast<size_t>(i)];
        if (player.refusals > 0 && !player.formed) {
          text = "the server accepted slot port " + std::to_string(options_.basePort + options_.firstSlot + i) +
                 " and closed it at once, before any message, " + std::to_string(player.refusals) +
                 " times: it refuses this address (MAX_CLIENTS_PER_ADDRESS below the " +
                 std::to_string(options_.players) +
                 " players this tool runs from one address, or a ban); set MAX_CLIENTS_PER_ADDRESS to 0, or to " +
                 std::to_string(options_.players) + " or more, for the test";
        }
      }
      if (!text.empty()) {
        std::string others = drops_.Explain(false);
        result_.setupFailure = others.empty() ? text : text + "; meanwhile " + others;
        return false;
      }
      for (int i = first; i < end && text.empty(); ++i) {
        const Player& player = players_[static_cast<size_t>(i)];
        if (player.link.State() != LinkState::Open) {
          text = "slot port " + std::to_string(options_.basePort + options_.firstSlot + i) + " refused the connection (" +
                 net::ErrorText(player.lastConnectError) + "): is the server running, with at least " +
                 std::to_string(options_.firstSlot + options_.players) + " slots (NUM_OF_CLIENTS), and the slot free?";
        }
      }
      if (text.empty()) {
        text = "no session formed within " + std::to_string(static_cast<int>(options_.rampTimeoutS)) + " s after " +
               std::to_string(options_.group) + " players joined the lobby: the server's CLIENTS_PER_GROUP is " +
               "probably above " + std::to_string(options_.group) +
               "; set it to the group size in server.cfg or with the monitor's PG" + std::to_string(options_.group) +
               " (--set-group does that)";
        text += "; players without a session on slots";
        for (int i = first; i < end; ++i) {
          const Player& player = players_[static_cast<size_t>(i)];
          if (!player.formed) text += " " + std::to_string(options_.firstSlot + i) + (player.sawCountdown ? " (counting down)" : "");
        }
      }
      result_.setupFailure = WithDisconnects(text);
      return false;
    }
    Poll(20);
    SendKeepAlives();
    Progress("ramp");
  }
  std::string wrong = CheckBatch(batch);
  result_.setupFailure = wrong;
  return wrong.empty();
}

// A ramp failure after players were let go most likely has that for its cause.
std::string LoadRun::WithDisconnects(std::string text) const {
  std::string causes = drops_.Explain();
  if (!causes.empty()) text += "; meanwhile " + causes;
  return text;
}

// Empty while the batch's formation messages agree with a session of exactly
// this batch; otherwise what went wrong.
std::string LoadRun::CheckBatch(int batch) const {
  int first = batch * options_.group;
  const Player& leader = players_[static_cast<size_t>(first)];
  for (int i = first; i < first + options_.group; ++i) {
    const Player& player = players_[static_cast<size_t>(i)];
    if (!player.formed) continue;
    if (player.numPlayers != options_.group) {
      std::string text = "the server formed a session of " + std::to_string(player.numPlayers) + " players where " +
                         std::to_string(options_.group) + " were wanted: ";
      if (player.numPlayers < options_.group) {
        text += "its CLIENTS_PER_GROUP is below " + std::to_string(options_.group) +
                " (or GATHER_TIME ran out); set it to the group size in server.cfg or with the monitor's PG" +
                std::to_string(options_.group) + " (--set-group does that)";
      } else {
        text += "other clients were waiting in the lobby, or CLIENTS_PER_GROUP is not " + std::to_string(options_.group);
      }
      return text;
    }
    if (player.playerNumber != i - first || (leader.formed && player.seed != leader.seed)) {
      return "slot " + std::to_string(options_.firstSlot + i) + " landed in another session than the rest of its batch";
    }
  }
  return {};
}

void LoadRun::Traffic() {
  int64_t from = share_ != nullptr ? share_->trafficStartNs.load() : NowNs();
  int steps = CapacitySteps(options_);
  auto stepNs = static_cast<int64_t>(options_.stepS * 1e9);
  int64_t until = from + (options_.capacity ? steps * stepNs : static_cast<int64_t>(options_.durationS * 1e9));
  ProcessSample server;
  if (options_.serverPid > 0) server = SampleProcess(options_.serverPid);
  result_.serverCpuUs = server.cpuUs;
  result_.toolCpuUs = OwnCpuUs();
  trafficStartNs_ = from;
  schedule_.Start(from, options_.rate);
  if (options_.capacity) {
    checker_.SetSteps(static_cast<uint64_t>(from), static_cast<uint64_t>(stepNs), steps);
    stepSent_.assign(static_cast<size_t>(steps), 0);
  }
  int step = 0;
  while ((nowNs_ = NowNs()) < until && !TrafficEnds()) {
    if (options_.capacity) {
      if (int now = static_cast<int>((nowNs_ - from) / stepNs); now != step) schedule_.SetRate(StepRate(options_, step = now));
      HandInSteps(false);
    }
    // Bounded, so that a tool that fell behind still reads between sends.
    for (int burst = 0; burst < 256 && schedule_.NextNs() <= nowNs_; ++burst) SendLoad(schedule_.Take());
    SendKeepAlives();
    Progress("traffic");
    int64_t wait = schedule_.NextNs() - NowNs();
    PollNs(wait < 0 ? 0 : wait < kMillisecondNs ? wait : kMillisecondNs);
  }
}

bool LoadRun::TrafficEnds() const {
  if (options_.windowMs > 0 && net::EndSignalled()) return true;
  return share_ != nullptr && share_->stop.load(std::memory_order_relaxed);
}

void LoadRun::Drain() {
  if (crowd_) crowd_->StopStarting();
  int64_t until = NowNs() + static_cast<int64_t>(options_.drainS * 1e9);
  int64_t nextCheck = 0;
  while ((nowNs_ = NowNs()) < until) {
    if (nowNs_ >= nextCheck) {
      if (checker_.Lost() == 0) break;
      nextCheck = nowNs_ + 10 * 1000000;
    }
    SendKeepAlives();
    Progress("drain");
    if (options_.capacity) HandInSteps(false);
    Poll(5);
  }
}

// The CPU figures cover sending and draining only: the chaos mode's settle
// that follows is the server letting hostile peers go, not relaying.
void LoadRun::CloseTrafficWindow() {
  nowNs_ = NowNs();
  if (options_.capacity) HandInSteps(true);
  if (share_ != nullptr) ++share_->drained;
  result_.trafficS = Elapsed(trafficStartNs_);
  result_.toolCpuUs = OwnCpuUs() - result_.toolCpuUs;
  if (options_.serverPid <= 0) return;
  int64_t cpuUs = SampleProcess(options_.serverPid).cpuUs;
  result_.serverCpuUs = result_.serverCpuUs >= 0 && cpuUs >= 0 ? cpuUs - result_.serverCpuUs : -1;
}

void LoadRun::Finish() {
  nowNs_ = NowNs();
  if (options_.serverPid > 0) {
    result_.serverAlive = ProcessAlive(options_.serverPid);
    ProcessSample server = SampleProcess(options_.serverPid);
    result_.serverMeasured = true;
    result_.peakRssKib = server.peakRssKib;
  }
  for (Player& player : players_) player.link.Close(poller_);
  result_.disconnectCauses = drops_.Explain();
  result_.sent = checker_.Sent();
  result_.deliveries = checker_.Deliveries();
  result_.expected = checker_.Expected();
  result_.lost = checker_.Lost();
  result_.corrupted = checker_.Corrupted();
  result_.misrouted = checker_.Misrouted();
  result_.outOfOrder = checker_.OutOfOrder();
  const LatencyHistogram& latency = checker_.Latency();
  result_.p50Ns = latency.Percentile(0.5);
  result_.p99Ns = latency.Percentile(0.99);
  result_.p999Ns = latency.Percentile(0.999);
  result_.maxNs = latency.Max();
  const LatencyHistogram& window = checker_.WindowLatency();
  result_.windowMessages = window.Count();
  result_.windowP50Ns = window.Percentile(0.5);
  result_.windowP99Ns = window.Percentile(0.99);
  result_.windowMaxNs = window.Max();
}

void LoadRun::Poll(int timeoutMs) { PollNs(int64_t{timeoutMs} * kMillisecondNs); }

void LoadRun::PollNs(int64_t timeoutNs) {
  net::Event events[256];
  int n = poller_.WaitNs(events, 256, timeoutNs);
  nowNs_ = NowNs();
  if (options_.windowMs > 0 && net::TakeWindowSignal()) {
    checker_.MarkWindow(static_cast<uint64_t>(nowNs_), static_cast<uint64_t>(nowNs_ + static_cast<int64_t>(options_.windowMs * 1e6)));
    ++result_.windows;
  }
  for (int e = 0; e < n; ++e) {
    if (crowd_ && crowd_->OnEvent(poller_, events[e], scratch_.get(), kScratchSize, nowNs_)) continue;
    if (events[e].tag >= players_.size()) continue;
    int index = static_cast<int>(events[e].tag);
    Player& player = players_[static_cast<size_t>(index)];
    if (player.link.State() == LinkState::Connecting) {
      if (!events[e].writable && !events[e].readable) continue;
      player.lastConnectError = player.link.FinishConnect(poller_);
      if (player.lastConnectError != 0) {
        player.retryAtNs = nowNs_ + kRetryNs;
      } else {
        ++connectedPlayers_;
        player.openedNs = player.lastKeepAliveNs = nowNs_;
        player.receivedAny = false;
      }
      continue;
    }
    if (player.link.State() != LinkState::Open) continue;
    if (events[e].writable && !player.link.Flush(poller_)) {
      Disconnect(index);
      continue;
    }
    if (events[e].readable) OnReadable(index);
  }
  if (crowd_) {
    crowd_->Tick(poller_, nowNs_);
    SampleChaos();
  }
}

void LoadRun::OnReadable(int index) {
  Player& player = players_[static_cast<size_t>(index)];
  int status = player.link.Receive(scratch_.get(), kScratchSize,
                                   [&](std::string_view text) { OnMessage(index, text); });
  if (status == -2) ++result_.corrupted;  // more than 511 characters without a NUL
  if (status != 0) Disconnect(index);
}

void LoadRun::OnMessage(int index, std::string_view text) {
  Player& player = players_[static_cast<size_t>(index)];
  player.receivedAny = true;
  if (!player.formed) {
    OnFormationMessage(player, text);
    return;
  }
  if (text.substr(0, 3) == "LDT") {
    checker_.OnDelivery(index, text, static_cast<uint64_t>(NowNs()));
  } else {
    ++result_.unexpected;  // "KIL"/"RND" when a player left, or anything else
  }
}

void LoadRun::OnFormationMessage(Player& player, std::string_view text) {
  std::string_view code = text.substr(0, 3);
  int64_t value = 0;
  bool number = ParseDecimal(text.substr(code.size()), value);
  if (code == "TTG") {
    player.sawCountdown = true;
  } else if (code == "RND" && number) {
    player.seed = value;
  } else if (code == "PLR" && number) {
    player.playerNumber = static_cast<int>(value);
  } else if (code == "NUP" && number) {
    player.numPlayers = static_cast<int>(value);
    player.formed = true;
  } else {
    ++result_.unexpected;
  }
}

void LoadRun::Disconnect(int index) {
  Player& player = players_[static_cast<size_t>(index)];
  player.link.Close(poller_);
  --connectedPlayers_;
  ++result_.disconnected;
  if (share_ != nullptr) ++share_->letGo;
  if (drops_.Add({nowNs_, player.openedNs, player.lastKeepAliveNs, player.receivedAny})) ++player.refusals;
  player.retryAtNs = nowNs_ + kRetryNs;
}

// Round robin over the players, so that each sends "W" once per period.
void LoadRun::SendKeepAlives() {
  double perNs = static_cast<double>(options_.players) / (kKeepAlivePeriodS * 1e9);
  uint64_t due = static_cast<uint64_t>(static_cast<double>(nowNs_ - keepAliveStartNs_) * perNs);
  for (; keepAlivesSent_ < due; ++keepAlivesSent_) {
    Player& player = players_[keepAlivesSent_ % players_.size()];
    if (player.link.State() == LinkState::Open && player.link.Send(poller_, "W", 2)) player.lastKeepAliveNs = nowNs_;
  }
}

void LoadRun::SendLoad(int index) {
  Player& player = players_[static_cast<size_t>(index)];
  if (player.link.State() != LinkState::Open || player.link.Queued() + static_cast<size_t>(options_.size) + 1 >
                                                    Connection::kOutCapacity) {
    ++result_.skippedSends;
    return;
  }
  char text[kMaxText + 1];
  LoadMessage message{static_cast<uint32_t>(index), checker_.CountSend(index), static_cast<uint64_t>(NowNs())};
  if (int step = checker_.StepOf(message.sentNs); step >= 0) ++stepSent_[static_cast<size_t>(step)];
  EncodeLoadMessage(message, options_.size, text);
  text[options_.size] = '\0';
  player.link.Send(poller_, text, static_cast<size_t>(options_.size) + 1);
}

void LoadRun::Progress(const char* phase) {
  if (options_.jsonOnly || nowNs_ < nextProgressNs_) return;
  nextProgressNs_ += kSecondNs;
  const LatencyHistogram& latency = checker_.Latency();
  std::fprintf(stderr, "[%5.1fs] %-7s connected %d/%d  sessions %d  sent %" PRIu64 "  delivered %" PRIu64
               "  p50 %.2f ms  p99 %.2f ms",
               Elapsed(startNs_), phase, connectedPlayers_, options_.players, result_.sessions, checker_.Sent(),
               checker_.Deliveries(), static_cast<double>(latency.Percentile(0.5)) / 1e6,
               static_cast<double>(latency.Percentile(0.99)) / 1e6);
  if (options_.serverPid > 0) {
    int64_t cpu = SampleProcess(options_.serverPid).cpuUs;
    if (lastProgressCpuUs_ >= 0 && cpu >= 0) {
      std::fprintf(stderr, "  server cpu %.1f%%",
                   static_cast<double>(cpu - lastProgressCpuUs_) / static_cast<double>(nowNs_ - lastProgressNs_) *
                       1e5);
    }
    lastProgressCpuUs_ = cpu;
    lastProgressNs_ = nowNs_;
  }
  if (crowd_) {
    std::fprintf(stderr, "  hostile %d open, %" PRIu64 " made", crowd_->Active(), crowd_->Counts().Made());
  }
  std::fputc('\n', stderr);
}

}  // namespace load

namespace load {

// A crew's threads ramp one after another; each keeps its players alive while
// it waits. False when another thread's ramp failed.
bool LoadRun::WaitForRampTurn() {
  if (share_ == nullptr) return true;
  while (share_->rampTurn.load() != thread_ && !share_->rampFailed.load()) {
    Poll(20);
    SendKeepAlives();
  }
  if (share_->rampFailed.load()) result_.setupFailure = "another thread's ramp failed";
  return result_.setupFailure.empty();
}

void LoadRun::PassRampTurn(bool ramped) {
  if (share_ == nullptr) return;
  if (!ramped) share_->rampFailed = true;
  ++share_->ramped;
  share_->rampTurn = thread_ + 1;
}

bool LoadRun::WaitForStart() {
  if (share_ == nullptr) return true;
  while (share_->trafficStartNs.load() == 0 && !share_->rampFailed.load()) {
    Poll(20);
    SendKeepAlives();
  }
  if (share_->rampFailed.load()) {
    result_.setupFailure = "another thread's ramp failed";
    return false;
  }
  while ((nowNs_ = NowNs()) < share_->trafficStartNs.load()) PollNs(share_->trafficStartNs.load() - nowNs_);
  return true;
}

// Each step goes to the main thread once its grace is over (or, with `all`,
// at the end of the traffic, whatever came of the rest).
void LoadRun::HandInSteps(bool all) {
  if (share_ == nullptr) return;
  auto stepNs = static_cast<int64_t>(options_.stepS * 1e9);
  int steps = static_cast<int>(stepSent_.size());
  while (stepsHandedIn_ < steps &&
         (all || nowNs_ >= trafficStartNs_ + (stepsHandedIn_ + 1) * stepNs + kStepGraceNs)) {
    std::lock_guard<std::mutex> lock(share_->mutex);
    StepShare& step = share_->steps[static_cast<size_t>(stepsHandedIn_)];
    step.latency.Merge(checker_.StepLatency(stepsHandedIn_));
    step.sent += stepSent_[static_cast<size_t>(stepsHandedIn_)];
    ++step.handedIn;
    ++stepsHandedIn_;
  }
}

}  // namespace load
