#include "platform/Thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

struct Thread::State {
  std::thread thread;
};

Thread::Thread() : state_(std::make_unique<State>()) {}

Thread::~Thread() { Detach(); }

bool Thread::Start(void (*routine)(void*), void* argument) {
  if (state_->thread.joinable()) return false;
  try {
    state_->thread = std::thread(routine, argument);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void Thread::Join() {
  if (state_->thread.joinable()) state_->thread.join();
}

void Thread::Detach() {
  if (state_->thread.joinable()) state_->thread.detach();
}

bool Thread::IsStarted() const { return state_->thread.joinable(); }

struct Condition::State {
  std::mutex mutex;
  std::condition_variable changed;
};

Condition::Condition() : state_(std::make_unique<State>()) {}
Condition::~Condition() = default;
void Condition::Enter() { state_->mutex.lock(); }
void Condition::Leave() { state_->mutex.unlock(); }

void Condition::Wait(std::uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(state_->mutex, std::adopt_lock);
  state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs));
  lock.release();  // still held, by the caller
}

void Condition::WakeAll() { state_->changed.notify_all(); }

}  // namespace platform
