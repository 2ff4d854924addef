// Sequences of messages, closes and idle time from the players of one session,
// through the real relay and game rules on loopback connections.
//
// Input: one byte for the session (players: 2 + low four bits % 11; bit 4
// turns the chat copy off), then steps of a control byte (low four bits: the
// player; high four bits: what happens, see Step) and a length byte, followed
// by that many bytes for the steps that send.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "LoopbackPeer.h"
#include "session/Formation.h"
#include "session/Relay.h"
#include "session/SessionEnd.h"
#include "session/SessionHost.h"
#include "weapons/WeaponTable.h"

namespace {

constexpr int kSlots = session::kMaxPlayers;
constexpr platform::Tick kStartTick = 1000000;

enum class Step {
  Message,         // the bytes and a NUL, relayed as they arrive
  MessageInPass,   // the bytes and a NUL, relayed by a pass over the session
  Raw,             // the bytes as they are
  LongMessage,     // the bytes repeated to 511 characters, and a NUL
  LongRun,         // the bytes repeated to 600, no NUL added
  Close,           // the player closes its side
  Reset,           // the player's connection is reset
  Idle,            // the clock moves on by 1000 ms per length unit, then a pass
};

void Fail(const char* what) {
  std::fprintf(stderr, "game_rules: %s\n", what);
  std::abort();
}

session::SessionHost host;
int slotPorts[kSlots];
int monitorPort = -1;
int monitorPeer = -1;
int peers[kSlots];

bool PrepareOnce() {
  weapons::InitWeaponTable();
  platform::SetManualTick(kStartTick);
  // The console texts are formatted and escaped as in console mode, and dropped.
  host.console = std::fopen("/dev/null", "w");
  host.consoleOutput = true;
  if (host.console == nullptr) return false;
  host.CreateSlots(kSlots);
  for (int k = 0; k < kSlots; ++k) {
    slotPorts[k] = fuzzing::ListenOnFreePort(host.Slot(k));
    if (slotPorts[k] < 0) return false;
    peers[k] = -1;
  }
  monitorPort = fuzzing::ListenOnFreePort(host.monitorConnection);
  return monitorPort > 0;
}

bool Accept(net::ClientConnection& connection) {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    if (connection.AcceptClient() == 1) return true;
    usleep(500);
  }
  return false;
}

// The monitor gets the chat copies; a monitor that fell behind was reset and
// is connected again.
void ConnectMonitor() {
  if (host.monitorConnection.IsConnected()) return;
  fuzzing::AbortPeer(monitorPeer);
  monitorPeer = fuzzing::ConnectPeer(monitorPort);
  if (monitorPeer < 0 || !Accept(host.monitorConnection)) Fail("the monitor never connected");
}

void JoinPlayers(int players) {
  for (int k = 0; k < players; ++k) {
    peers[k] = fuzzing::ConnectPeer(slotPorts[k]);
    if (peers[k] < 0 || !Accept(host.Slot(k))) Fail("a player never connected");
  }
}

int CountActive(const session::GameSession& game) {
  int active = 0;
  for (int p = 0; p < game.playerCount; ++p) active += game.slots[p].active ? 1 : 0;
  return active;
}

// What holds after every step, whatever the players sent.
class Watch {
 public:
  explicit Watch(const session::GameSession& game) : game_(game), activeCount_(CountActive(game)) {
    for (int p = 0; p < game.playerCount; ++p) wasActive_[p] = game.slots[p].active != 0;
  }

  void Check() {
    if (game_.turnOwner < -1 || game_.turnOwner >= game_.playerCount) Fail("the turn is held by no player");
    int active = CountActive(game_);
    if (active > activeCount_) Fail("more active players than before");
    activeCount_ = active;
    for (int p = 0; p < game_.playerCount; ++p) {
      const session::PlayerSlot& slot = game_.slots[p];
      if (slot.active && !wasActive_[p]) Fail("a dropped player is active again");
      wasActive_[p] = slot.active != 0;
      if (std::memchr(slot.name, 0, sizeof slot.name) == nullptr) Fail("a name without its NUL");
      const session::Seat& seat = host.seats[static_cast<std::size_t>(slot.clientIndex)];
      const net::ClientConnection& client = host.Slot(slot.clientIndex);
      if (slot.active) {
        if (seat.session != &game_ || seat.player != p) Fail("an active player lost its seat");
        if (!client.IsConnected() || host.SessionStamp(slot.clientIndex) != game_.createdTick) Fail("an active player lost its port");
      } else {
        if (seat.session == &game_) Fail("a dropped player still has its seat");
        if (client.IsConnected()) Fail("a dropped player's port still holds it");
      }
    }
  }

 private:
  const session::GameSession& game_;
  int activeCount_;
  bool wasActive_[session::kMaxPlayers] = {};
};

// The bytes a step sends: its own, or them repeated to a length.
std::size_t Compose(Step step, const std::uint8_t* bytes, std::size_t length, std::uint8_t* out) {
  std::size_t total = length;
  if (step == Step::LongMessage || step == Step::LongRun) {
    total = step == Step::LongMessage ? net::kMessageSize - 1 : 600;
    for (std::size_t i = 0; i < total; ++i) out[i] = length > 0 ? bytes[i % length] : 'x';
  } else {
    std::memcpy(out, bytes, length);
  }
  if (step != Step::Raw && step != Step::LongRun) out[total++] = 0;
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = PrepareOnce();
  if (!ready) Fail("no loopback ports to listen on");
  if (size == 0) return 0;
  const int players = 2 + (data[0] & 15) % (kSlots - 1);
  host.copyChat = (data[0] & 16) == 0;
  platform::SetManualTick(kStartTick);
  ConnectMonitor();
  JoinPlayers(players);
  if (session::FormSession(host) != players) Fail("the session did not take every player");
  session::GameSession* game = host.sessionList.Tail();
  Watch watch(*game);
  watch.Check();

  bool running = true;
  std::uint8_t bytes[1024];
  for (std::size_t at = 1; at < size && running;) {
    const int p = (data[at] & 15) % players;
    const auto step = static_cast<Step>(std::min(data[at] >> 4, static_cast<int>(Step::Idle)));
    ++at;
    std::size_t length = at < size ? data[at++] : 0;
    const std::uint8_t* payload = data + at;
    if (step < Step::Close) {
      length = std::min(length, size - at);
      at += length;
    }

    int more = 1;
    switch (step) {
      case Step::Close:
        // Only while the server holds the connection: a FIN after its own
        // close would leave it in TIME_WAIT (see AbortPeer).
        if (peers[p] >= 0 && game->slots[p].active) ::shutdown(peers[p], SHUT_WR);
        more = session::PumpSession(host, *game);
        break;
      case Step::Reset:
        fuzzing::AbortPeer(peers[p]);
        more = session::PumpSession(host, *game);
        break;
      case Step::Idle:
        platform::AdvanceManualTick(static_cast<std::uint32_t>(length) * 1000);
        more = session::PumpSession(host, *game);
        break;
      default: {
        // A dropped player's peer may still write: its old port is not read.
        if (peers[p] >= 0) fuzzing::WriteSome(peers[p], bytes, Compose(step, payload, length, bytes));
        more = step == Step::MessageInPass ? session::PumpSession(host, *game)
                                           : session::RelayArrival(host, *game, p);
        break;
      }
    }
    watch.Check();
    running = more != 0;
  }

  // Reset peers first: then the server's closes leave nothing in TIME_WAIT.
  for (int& peer : peers) fuzzing::AbortPeer(peer);
  session::EndSession(host, *game);
  if (!host.sessionList.IsEmpty()) Fail("the session outlived its end");
  for (int k = 0; k < kSlots; ++k) {
    if (host.Slot(k).IsConnected() || host.seats[static_cast<std::size_t>(k)].session != nullptr) {
      Fail("a port still held after the session ended");
    }
  }
  if (monitorPeer >= 0) fuzzing::DiscardIncoming(monitorPeer);
  return 0;
}
