#pragma once
#include <cstdint>
#include <string>

namespace load {

// Why the server let players go, told apart by what the tool saw on the wire:
// - refused: closed right after the accept, before any message: the server's
//   MAX_CLIENTS_PER_ADDRESS, or a ban of the address;
// - cut at once: two or more closed within a few milliseconds of each other:
//   the reset port, or the server stopped;
// - idle: closed 45 s or more after the player's last "W";
// - other: the rest (a connection that failed, a session that ended).
class DropCauses {
 public:
  static constexpr int64_t kMs = 1000000;
  // A refusal comes with the server's next pass, well within this.
  static constexpr int64_t kRefusedWithinNs = 2000 * kMs;
  // The reset port closes every slot in one pass.
  static constexpr int64_t kTogetherNs = 100 * kMs;
  // The server's idle limit.
  static constexpr int64_t kIdleLimitNs = 45000 * kMs;

  struct Drop {
    int64_t atNs;             // when the close was seen
    int64_t openedNs;         // when the connection was made
    int64_t lastKeepAliveNs;  // the last "W" sent, or when it was made
    bool receivedAny;         // a message came before the close
  };

  // True when the drop was a refusal.
  bool Add(const Drop& drop);

  struct Counts {
    uint64_t refused = 0, cutAtOnce = 0, idle = 0, other = 0;
    uint64_t Total() const { return refused + cutAtOnce + idle + other; }
  };
  // The closes seen so far, the last group included.
  Counts Seen() const;
  // What happened, for a person: empty when nobody was let go. Without the
  // refusals when the caller has named them already.
  std::string Explain(bool withRefusals = true) const;

 private:
  static void Close(Counts& counts, uint64_t size, const Drop& first);

  Counts counts_;
  // The closes seen together so far: how many, the first, the time of the last.
  uint64_t groupSize_ = 0;
  Drop groupFirst_{};
  int64_t groupLastNs_ = 0;
};

}  // namespace load
