/*
 * A counting semaphore with a permanent stop: Take blocks until Give frees a turn or Stop ends the
 * waiting.
 */
#include "net/WorkTurns.h"

bool TWorkTurns::Take() {
  std::unique_lock lock(mutex_);
  ++waiting_;
  freed_.wait(lock, [this] { return stopped_ || free_ > 0; });
  --waiting_;
  // Tested before free_, so a stop refuses even a free turn.
  if (stopped_) return false;
  --free_;
  return true;
}

void TWorkTurns::Give() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  freed_.notify_one();
}

void TWorkTurns::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  freed_.notify_all();
}

int TWorkTurns::Waiting() {
  std::lock_guard lock(mutex_);
  return waiting_;
}
