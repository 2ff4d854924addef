#include <mutex>

#include "platform/CriticalSection.h"

namespace platform {

struct CriticalSection::State {
  std::recursive_mutex mutex;
};

CriticalSection::CriticalSection() : state_(std::make_unique<State>()) {}
CriticalSection::~CriticalSection() = default;
void CriticalSection::Enter() { state_->mutex.lock(); }
void CriticalSection::Leave() { state_->mutex.unlock(); }

}  // namespace platform
