#include <windows.h>

#include "platform/Event.h"

namespace platform {

// The lock keeps a Set() on the console-handler thread from using a handle
// that Close() is giving back: Set() and Wait() share it, Close() takes it alone.
struct Event::State {
  SRWLOCK lock = SRWLOCK_INIT;
  HANDLE handle = nullptr;
};

namespace {
class SharedLock {
 public:
  explicit SharedLock(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockShared(&lock_); }
  ~SharedLock() { ReleaseSRWLockShared(&lock_); }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

 private:
  SRWLOCK& lock_;
};
}  // namespace

Event::Event() : state_(std::make_unique<State>()) {}
Event::~Event() { Close(); }

bool Event::Create() {
  HANDLE handle = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);  // manual reset, not set
  if (handle == nullptr) return false;
  AcquireSRWLockExclusive(&state_->lock);
  HANDLE old = state_->handle;
  state_->handle = handle;
  ReleaseSRWLockExclusive(&state_->lock);
  if (old != nullptr) ::CloseHandle(old);
  return true;
}

void Event::Close() {
  AcquireSRWLockExclusive(&state_->lock);
  HANDLE old = state_->handle;
  state_->handle = nullptr;
  ReleaseSRWLockExclusive(&state_->lock);
  if (old != nullptr) ::CloseHandle(old);
}

bool Event::IsOpen() const {
  SharedLock lock(state_->lock);
  return state_->handle != nullptr;
}

void Event::Set() {
  SharedLock lock(state_->lock);
  if (state_->handle != nullptr) ::SetEvent(state_->handle);
}

std::uint32_t Event::Wait(std::uint32_t timeoutMs) {
  SharedLock lock(state_->lock);
  if (state_->handle == nullptr) return kWaitFailed;
  DWORD result = ::WaitForSingleObject(state_->handle, timeoutMs);
  if (result == WAIT_OBJECT_0) return kWaitObject0;
  if (result == WAIT_TIMEOUT) return kWaitTimeout;
  return kWaitFailed;
}

}  // namespace platform
