#pragma once
#include <chrono>

namespace testing_support {

// A point in time that a bounded wait must not pass.
class Deadline {
 public:
  explicit Deadline(int timeoutMs) : end_(Clock::now() + std::chrono::milliseconds(timeoutMs)) {}

  // Milliseconds left, 0 once the deadline has passed.
  int MsLeft() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  }

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point end_;
};

}  // namespace testing_support
