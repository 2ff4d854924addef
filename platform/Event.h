#pragma once
#include <cstdint>
#include <memory>

namespace platform {

inline constexpr std::uint32_t kWaitObject0 = 0;
inline constexpr std::uint32_t kWaitTimeout = 258;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFFu;

// A manual-reset event: once set it stays set. Set() is safe from any thread,
// also after Close(), when it does nothing.
class Event {
 public:
  Event();
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  bool Create();  // false when the system cannot make one
  void Close();
  bool IsOpen() const;
  void Set();
  // kWaitObject0 when set, kWaitTimeout after timeoutMs, kWaitFailed when not open.
  std::uint32_t Wait(std::uint32_t timeoutMs);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
