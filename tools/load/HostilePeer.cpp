#include "HostilePeer.h"

#include <cstring>
#include <string>
#include <string_view>

namespace load {
namespace {

constexpr int64_t kMs = 1000000;
// The kernel's floor is a little above this: the stalled peer's window fills
// after a few messages.
constexpr int kStallReceiveBuffer = 1024;
// A flooding peer writes this much every 5 ms: about 400 KB a second.
constexpr size_t kFloodBurst = 2048;

int64_t Between(Random& random, int64_t low, int64_t high) {
  return low + static_cast<int64_t>(random() % static_cast<uint64_t>(high - low + 1));
}

bool OneIn(Random& random, uint64_t n) { return random() % n == 0; }

// Printable text with now and then a control byte or an escape sequence, the
// things a player may put into a name or a chat line.
void AppendWords(std::string& out, Random& random, size_t length) {
  static constexpr std::string_view kSpice[] = {"\x1b[2J", "\x1b]0;owned\x07", "\nTOTAL CLIENTS: 0 \n", "\r", "\x7f"};
  while (out.size() < length) {
    if (OneIn(random, 40)) {
      out += kSpice[random() % std::size(kSpice)];
    } else {
      out += static_cast<char>(' ' + random() % 95);
    }
  }
  out.resize(length);
}

// One message of a game's codes, or of none, with its NUL.
void AppendGameMessage(std::string& out, Random& random) {
  static constexpr const char* kCodes[] = {"W", "FIR", "BLA", "SKI", "DEF", "CHA", "WPD", "PNA", "VER", "XYZ", ""};
  const char* code = kCodes[random() % std::size(kCodes)];
  out += code;
  if (code[0] != 'W') AppendWords(out, random, out.size() + static_cast<size_t>(Between(random, 0, 200)));
  out += '\0';
}

}  // namespace

bool HostilePeer::Start(net::Poller& poller, uint32_t address, int port, uint64_t tag, HostileKind kind,
                        Random& random, int64_t nowNs) {
  kind_ = kind;
  tag_ = tag;
  ending_ = HostileEnd::Open;
  connected_ = formed_ = sentOutdatedDef_ = false;
  resetAtEnd_ = kind == HostileKind::Reset || (kind == HostileKind::Stall && OneIn(random, 2));
  step_ = 0;
  carry_[0] = carry_[1] = 0;
  startNs_ = nextNs_ = nowNs;
  endNs_ = nowNs + 10000 * kMs;  // a handshake that never finishes
  fd_ = net::StartConnect(address, port, kind == HostileKind::Stall ? kStallReceiveBuffer : 0);
  if (fd_ < 0) return false;
  if (kind == HostileKind::Vanish && OneIn(random, 3)) {
    End(poller, HostileEnd::ByTool, nowNs);  // gone before the handshake is done
    return true;
  }
  watched_ = poller.Add(fd_, tag_, true);
  if (!watched_) End(poller, HostileEnd::ByTool, nowNs);
  return true;
}

void HostilePeer::End(net::Poller& poller, HostileEnd ending, int64_t nowNs) {
  if (fd_ < 0) return;
  if (watched_) poller.Remove(fd_);
  if (resetAtEnd_ && ending == HostileEnd::ByTool) {
    net::CloseWithReset(fd_);
  } else {
    net::Close(fd_);
  }
  fd_ = -1;
  watched_ = false;
  ending_ = ending;
  endedNs_ = nowNs;
}

void HostilePeer::OnEvent(net::Poller& poller, const net::Event& event, char* scratch, size_t scratchSize,
                          Random& random, int64_t nowNs) {
  if (fd_ < 0) return;
  if (!connected_) {
    if (!event.writable && !event.readable) return;
    if (net::ConnectError(fd_) != 0) {
      End(poller, HostileEnd::Refused, nowNs);
      return;
    }
    connected_ = true;
    poller.Change(fd_, tag_, true, false);
    OnOpen(poller, random, nowNs);
    if (fd_ >= 0 && kind_ == HostileKind::Vanish) End(poller, HostileEnd::ByTool, nowNs);
    return;
  }
  if (event.readable) ReadAll(scratch, scratchSize);
  if (fd_ >= 0 && ending_ == HostileEnd::ByServer) End(poller, HostileEnd::ByServer, nowNs);
}

// Reads what waits; notes "NUP" (the session's start) and the server's close.
void HostilePeer::ReadAll(char* scratch, size_t scratchSize) {
  std::memcpy(scratch, carry_, sizeof carry_);
  long n = net::ReceiveSome(fd_, scratch + sizeof carry_, scratchSize - sizeof carry_);
  if (n < 0) {
    ending_ = HostileEnd::ByServer;  // End() follows in OnEvent
    return;
  }
  size_t length = sizeof carry_ + static_cast<size_t>(n);
  if (!formed_ && std::string_view(scratch, length).find("NUP") != std::string_view::npos) formed_ = true;
  std::memcpy(carry_, scratch + length - sizeof carry_, sizeof carry_);
}

void HostilePeer::OnOpen(net::Poller& poller, Random& random, int64_t now) {
  nextNs_ = now;
  switch (kind_) {
    case HostileKind::Vanish:
      break;
    case HostileKind::Garbage:
    case HostileKind::Unframed:
    case HostileKind::Flood:
      endNs_ = now + Between(random, 300, 3000) * kMs;
      break;
    case HostileKind::HalfClose: {
      std::string bytes("W", 2);
      if (OneIn(random, 2)) AppendWords(bytes, random, bytes.size() + 40);  // a message cut short
      SendText(bytes.data(), bytes.size());
      net::ShutdownWrite(fd_);
      endNs_ = now + Between(random, 1000, 5000) * kMs;
      break;
    }
    case HostileKind::Reset:
      if (OneIn(random, 2)) SendText("FIR12 half a messa", 18);
      endNs_ = now + Between(random, 0, 1000) * kMs;
      break;
    case HostileKind::Stall:
      // Never read: the server's sends to it fill its window and then block.
      poller.Remove(fd_);
      watched_ = false;
      SendText("W");
      endNs_ = now + Between(random, 2000, 8000) * kMs;
      break;
    case HostileKind::Rules:
    case HostileKind::BigName:
      SendText("W");
      endNs_ = now + (kind_ == HostileKind::Rules ? 10000 : 2000) * kMs;  // the wait for a session
      break;
    case HostileKind::Silent:
      endNs_ = now + kSilentLimitNs;
      break;
  }
}

void HostilePeer::Tick(net::Poller& poller, Random& random, int64_t nowNs) {
  if (fd_ < 0 || nowNs < nextNs_) return;
  if (nowNs >= endNs_) {
    bool silentStayed = connected_ && kind_ == HostileKind::Silent;
    End(poller, silentStayed ? HostileEnd::NotDropped : HostileEnd::ByTool, nowNs);
    return;
  }
  if (!connected_) return;
  std::string bytes;
  switch (kind_) {
    case HostileKind::Garbage:
      bytes.resize(static_cast<size_t>(Between(random, 1, 1500)));
      for (char& c : bytes) c = static_cast<char>(random());
      SendText(bytes.data(), bytes.size());
      nextNs_ = nowNs + Between(random, 50, 300) * kMs;
      break;
    case HostileKind::Unframed:
      bytes.assign(600, 'U');
      SendText(bytes.data(), bytes.size());
      nextNs_ = nowNs + Between(random, 200, 800) * kMs;
      break;
    case HostileKind::Flood:
      while (bytes.size() < kFloodBurst) AppendGameMessage(bytes, random);
      SendText(bytes.data(), bytes.size());
      nextNs_ = nowNs + 5 * kMs;
      break;
    case HostileKind::Stall:
      AppendGameMessage(bytes, random);
      SendText(bytes.data(), bytes.size());
      nextNs_ = nowNs + 200 * kMs;
      break;
    case HostileKind::Rules:
      if (formed_ && step_ == 0) {
        RunRules(random);
        step_ = 1;
        endNs_ = nowNs + 3000 * kMs;  // time for the server to drop an outdated player
      }
      nextNs_ = nowNs + 20 * kMs;
      break;
    case HostileKind::BigName:
      if ((formed_ || nowNs + 20 * kMs >= endNs_) && step_ == 0) {
        SendBigName(random);
        step_ = 1;
        endNs_ = nowNs + 2000 * kMs;
      }
      nextNs_ = nowNs + 20 * kMs;
      break;
    default:
      nextNs_ = endNs_;
      break;
  }
}

// A player's version and name, turns and a loadout, then "DEF": an outdated
// player (version below 102, or none) is warned at its name and dropped at
// its "DEF".
void HostilePeer::RunRules(Random& random) {
  std::string name;
  AppendWords(name, random, static_cast<size_t>(Between(random, 0, 40)));
  static constexpr const char* kVersions[] = {"VER100", "VER102", "VER", "VER-5", "VER99999999999", nullptr};
  const char* version = kVersions[random() % std::size(kVersions)];
  if (version != nullptr) SendText(version);
  SendText(("PNA " + name).c_str());
  SendText("FIR");
  SendText("FIR");
  SendText("SKI");
  SendText("BLA3");
  SendText("WPD1,2,3;bogus;99");
  SendText(("CHA " + name).c_str());
  SendText("DEF");
  // The overflowing version is left out of the count: any value may come of it.
  sentOutdatedDef_ =
      version == nullptr || (std::strcmp(version, "VER102") != 0 && std::strcmp(version, "VER99999999999") != 0);
}

// Too long for the server's name (127) or chat line (255) fields, or for a
// message at all (511).
void HostilePeer::SendBigName(Random& random) {
  std::string text = OneIn(random, 3) ? "CHA " : "PNA ";
  size_t length = OneIn(random, 2) ? 600 : static_cast<size_t>(Between(random, 128, 510));
  AppendWords(text, random, length);
  text += '\0';
  SendText(text.data(), text.size());
}

void HostilePeer::SendText(const char* text, size_t length) {
  // Whatever the socket does not take now is dropped: a hostile peer does not care.
  net::SendSome(fd_, text, length);
}

void HostilePeer::SendText(const char* text) { SendText(text, std::strlen(text) + 1); }

}  // namespace load
