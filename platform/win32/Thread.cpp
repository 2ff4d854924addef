#include <windows.h>

#include "platform/Thread.h"

namespace platform {

struct Thread::State {
  HANDLE handle = nullptr;
};

namespace {

// Handed to the new thread, which frees it: it may start after its Thread is gone.
struct StartValues {
  void (*routine)(void*);
  void* argument;
};

DWORD WINAPI RunRoutine(LPVOID parameter) {
  StartValues values = *static_cast<StartValues*>(parameter);
  delete static_cast<StartValues*>(parameter);
  values.routine(values.argument);
  return 0;
}

}  // namespace

Thread::Thread() : state_(std::make_unique<State>()) {}

Thread::~Thread() { Detach(); }

bool Thread::Start(void (*routine)(void*), void* argument) {
  if (state_->handle != nullptr) return false;
  auto* values = new StartValues{routine, argument};
  state_->handle = ::CreateThread(nullptr, 0, RunRoutine, values, 0, nullptr);
  if (state_->handle == nullptr) delete values;
  return state_->handle != nullptr;
}

void Thread::Join() {
  if (state_->handle == nullptr) return;
  ::WaitForSingleObject(state_->handle, INFINITE);
  ::CloseHandle(state_->handle);
  state_->handle = nullptr;
}

void Thread::Detach() {
  if (state_->handle == nullptr) return;
  ::CloseHandle(state_->handle);
  state_->handle = nullptr;
}

bool Thread::IsStarted() const { return state_->handle != nullptr; }

struct Condition::State {
  CRITICAL_SECTION section;
  CONDITION_VARIABLE changed;
};

Condition::Condition() : state_(std::make_unique<State>()) {
  ::InitializeCriticalSection(&state_->section);
  ::InitializeConditionVariable(&state_->changed);
}
Condition::~Condition() { ::DeleteCriticalSection(&state_->section); }
void Condition::Enter() { ::EnterCriticalSection(&state_->section); }
void Condition::Leave() { ::LeaveCriticalSection(&state_->section); }
void Condition::Wait(std::uint32_t timeoutMs) { ::SleepConditionVariableCS(&state_->changed, &state_->section, timeoutMs); }
void Condition::WakeAll() { ::WakeAllConditionVariable(&state_->changed); }

}  // namespace platform
