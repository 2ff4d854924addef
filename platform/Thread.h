#pragma once
#include <cstdint>
#include <memory>

namespace platform {

// One thread that runs one routine.
class Thread {
 public:
  Thread();
  // A thread that was never joined is left to run on (detached).
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // False when the system cannot start one.
  bool Start(void (*routine)(void* argument), void* argument);
  // Waits for the routine's end.
  void Join();
  // Lets the thread run on alone; nothing waits for it any more.
  void Detach();
  bool IsStarted() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A lock with a condition that its holder can wait on: a critical section and
// a condition variable. Not recursive.
class Condition {
 public:
  Condition();
  ~Condition();
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  void Enter();
  void Leave();
  // Only while entered: leaves, sleeps until WakeAll or timeoutMs (or for no
  // reason at all), and enters again.
  void Wait(std::uint32_t timeoutMs);
  void WakeAll();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Holds the condition's lock for its scope.
class ConditionLock {
 public:
  explicit ConditionLock(Condition& condition) : condition_(condition) { condition_.Enter(); }
  ~ConditionLock() { condition_.Leave(); }
  ConditionLock(const ConditionLock&) = delete;
  ConditionLock& operator=(const ConditionLock&) = delete;

 private:
  Condition& condition_;
};

}  // namespace platform
