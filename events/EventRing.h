#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace events {

// The newest events of one kind, each a JSON object composed when it
// happened, with its number. The oldest go when the ring holds `capacity`
// events or its texts pass `maxBytes`, so that its memory has a bound
// whatever the players write in their chat.
class EventRing {
 public:
  EventRing(std::size_t capacity, std::size_t maxBytes) : capacity_(capacity), maxBytes_(maxBytes) {}

  // Keeps one event; its number is above every one kept.
  void Append(std::uint64_t sequence, std::string json);
  bool IsEmpty() const { return events_.empty(); }
  std::size_t Size() const { return events_.size(); }
  // The oldest and newest numbers kept; only when not empty.
  std::uint64_t FirstKept() const { return events_.front().sequence; }
  std::uint64_t LastKept() const { return events_.back().sequence; }
  // The position of the first event numbered above `after` (Size() when none).
  std::size_t FirstAfter(std::uint64_t after) const;
  std::uint64_t SequenceAt(std::size_t position) const { return events_[position].sequence; }
  std::size_t Capacity() const { return capacity_; }
  std::size_t MaxBytes() const { return maxBytes_; }
  const std::string& TextAt(std::size_t position) const { return events_[position].json; }
  bool operator==(const EventRing&) const = default;

 private:
  struct Event {
    std::uint64_t sequence;
    std::string json;
    bool operator==(const Event&) const = default;
  };
  void DropOldest();

  std::size_t capacity_;
  std::size_t maxBytes_;
  std::deque<Event> events_;
  std::size_t bytes_ = 0;
};

// Which ring an event is kept in. Chat and the sessions' events come and go
// by the thousand; the operator's kicks and bans, and the clients a ban
// turned away, are kept apart so that no amount of chat, nor a banned client
// that reconnects in a loop, pushes a kick or a ban out.
enum class EventKind : std::uint8_t {
  Activity,       // sessions formed, players removed, lobby clients dropped, chat, the address limit's refusals
  Moderation,     // the operator's actions: kick, ban, unban, reload, drain, hand-over
  BannedRefusal,  // a client of a banned address turned away
};

// The events of the admin API, numbered from 1 on across their rings.
class EventLog {
 public:
  // Each ring's bytes hold its count of the events it mostly keeps (about 80
  // bytes of JSON for a session's or a removal's, 130 to 250 for a refusal, a
  // kick or a ban), so that the count bounds it and the bytes only a run of
  // outsized ones: long chat lines, a ban that names a thousand clients.
  // Full, the three hold 0.7 MiB of text.
  static constexpr std::size_t kActivityEvents = 4096;
  static constexpr std::size_t kActivityBytes = 320 * 1024;
  static constexpr std::size_t kModerationEvents = 1024;
  static constexpr std::size_t kModerationBytes = 256 * 1024;
  static constexpr std::size_t kRefusalEvents = 1024;
  static constexpr std::size_t kRefusalBytes = 144 * 1024;

  // The number the next event gets.
  std::uint64_t NextSequence() const { return next_; }
  // Keeps one event, numbered NextSequence().
  void Append(EventKind kind, std::string json);
  // The oldest event still kept in any ring (NextSequence() when none is).
  std::uint64_t FirstKept() const;
  // The newest moderation event (kick, ban, unban, a banned client turned
  // away); 0 when none is kept.
  std::uint64_t LastModeration() const;
  // Up to `limit` of the events numbered above `after`, oldest first, from
  // every ring or the moderation ones only; true when more follow them.
  bool Collect(std::uint64_t after, bool moderationOnly, std::size_t limit,
               std::vector<const std::string*>& texts) const;

  // A hand-over carries every ring as it stands to the new process, whose
  // log goes on with the same numbers.
  static constexpr std::size_t kKinds = 3;
  const EventRing& RingOf(EventKind kind) const { return rings_[static_cast<std::size_t>(kind)]; }
  // Keeps a carried event with its number; false when the numbers of its
  // ring do not rise.
  bool Resume(EventKind kind, std::uint64_t sequence, std::string json);
  // The next event is numbered `next` or above.
  void ResumeNumbering(std::uint64_t next) { next_ = next > next_ ? next : next_; }
  bool operator==(const EventLog&) const = default;

 private:
  EventRing& Ring(EventKind kind) { return rings_[static_cast<std::size_t>(kind)]; }

  EventRing rings_[kKinds] = {{kActivityEvents, kActivityBytes},
                         {kModerationEvents, kModerationBytes},
                         {kRefusalEvents, kRefusalBytes}};
  std::uint64_t next_ = 1;
};

}  // namespace events
