#pragma once
#include <cstddef>
#include <cstdint>
#include <random>

#include "HostileKind.h"
#include "LinuxNet.h"

namespace load {

using Random = std::mt19937_64;

// How a hostile peer's connection ended.
enum class HostileEnd : uint8_t {
  Open,        // not ended yet
  Refused,     // the slot did not take the connection
  ByTool,      // its script, or the end of the run, closed it
  ByServer,    // the server closed or reset it
  NotDropped,  // a silent peer still connected well after the server's idle limit
};

// One hostile connection of the chaos mode, from its connect to its end; what
// it does in between is the script of its kind.
class HostilePeer {
 public:
  // The server drops a client that is silent for 45 s.
  static constexpr int64_t kSilentLimitNs = int64_t{50} * 1000000000;

  // Begins the connect; false when no socket could be made.
  bool Start(net::Poller& poller, uint32_t address, int port, uint64_t tag, HostileKind kind, Random& random,
             int64_t nowNs);
  void OnEvent(net::Poller& poller, const net::Event& event, char* scratch, size_t scratchSize, Random& random,
               int64_t nowNs);
  // The script's timed steps, and the end of the peer when its time is up.
  void Tick(net::Poller& poller, Random& random, int64_t nowNs);
  void End(net::Poller& poller, HostileEnd ending, int64_t nowNs);

  bool Active() const { return fd_ >= 0; }
  bool Connected() const { return connected_; }
  bool Formed() const { return formed_; }  // the server put it into a session
  // The server closed it right after it sent "DEF" as an outdated player.
  bool DroppedByRule() const { return ending_ == HostileEnd::ByServer && sentOutdatedDef_; }
  HostileKind Kind() const { return kind_; }
  HostileEnd Ending() const { return ending_; }
  int64_t LifeNs() const { return endedNs_ - startNs_; }

 private:
  void OnOpen(net::Poller& poller, Random& random, int64_t now);
  void RunRules(Random& random);
  void SendBigName(Random& random);
  void SendText(const char* text, size_t length);
  void SendText(const char* text);
  void ReadAll(char* scratch, size_t scratchSize);

  int fd_ = -1;
  uint64_t tag_ = 0;
  HostileKind kind_ = HostileKind::Vanish;
  HostileEnd ending_ = HostileEnd::Open;
  bool connected_ = false;
  bool watched_ = false;
  bool formed_ = false;
  bool resetAtEnd_ = false;
  bool sentOutdatedDef_ = false;
  int step_ = 0;
  char carry_[2] = {};  // the last bytes read, for "NUP" split over two reads
  int64_t startNs_ = 0;
  int64_t nextNs_ = 0;
  int64_t endNs_ = 0;
  int64_t endedNs_ = 0;
};

}  // namespace load
