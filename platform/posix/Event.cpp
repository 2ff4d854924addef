#include "platform/Event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

struct Event::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  bool set = false;
};

Event::Event() : state_(std::make_unique<State>()) {}
Event::~Event() = default;

bool Event::Create() {
  std::lock_guard lock(state_->mutex);
  state_->open = true;
  state_->set = false;
  return true;
}

void Event::Close() {
  std::lock_guard lock(state_->mutex);
  state_->open = false;
}

bool Event::IsOpen() const {
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

void Event::Set() {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->open) return;
    state_->set = true;
  }
  state_->changed.notify_all();
}

std::uint32_t Event::Wait(std::uint32_t timeoutMs) {
  std::unique_lock lock(state_->mutex);
  if (!state_->open) return kWaitFailed;
  bool set = state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                      [this] { return state_->set; });
  return set ? kWaitObject0 : kWaitTimeout;
}

}  // namespace platform
