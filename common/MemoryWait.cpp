#include "common/MemoryWait.h"

#include <atomic>
#include <new>
#include <utility>

namespace {

// The gate this thread waits at, if any.
thread_local TMemoryWait* waitingAt = nullptr;
// The new-handler that was set before ours, for the threads that do not wait.
std::atomic<std::new_handler> previousHandler = nullptr;
std::once_flag handlerInstalled;

}  // namespace

TMemoryWait::TMemoryWait(TNotice notice) : notice_(std::move(notice)) {}

void TMemoryWait::Stop() {
  const std::lock_guard lock(mutex_);
  stopping_ = true;
  stopped_.notify_all();
}

void TMemoryWait::Resume() {
  const std::lock_guard lock(mutex_);
  stopping_ = false;
}

int TMemoryWait::Waiting() {
  const std::lock_guard lock(mutex_);
  return waiting_;
}

bool TMemoryWait::WaitAPause() {
  std::unique_lock lock(mutex_);
  if (stopping_) return false;
  ++waiting_;
  stopped_.wait_for(lock, kRetryPause, [this] { return stopping_; });
  --waiting_;
  return !stopping_;
}

void TMemoryWait::OnNoMemory() {
  TMemoryWait* const gate = waitingAt;
  if (gate == nullptr) {
    if (const std::new_handler previous = previousHandler.load()) {
      previous();
      return;
    }
    throw std::bad_alloc();
  }
  // Whatever the notice allocates fails at once rather than waiting within this wait.
  waitingAt = nullptr;
  try {
    if (gate->notice_) gate->notice_();
  } catch (...) {
  }
  const bool goOn = gate->WaitAPause();
  waitingAt = gate;
  if (!goOn) throw std::bad_alloc();
  // Returning has operator new try again.
}

TMemoryWait::TWaitHere::TWaitHere(TMemoryWait& gate) : before_(waitingAt) {
  std::call_once(handlerInstalled, [] { previousHandler = std::set_new_handler(OnNoMemory); });
  waitingAt = &gate;
}

TMemoryWait::TWaitHere::~TWaitHere() { waitingAt = before_; }

TMemoryWait::TNoWaitHere::TNoWaitHere() : before_(std::exchange(waitingAt, nullptr)) {}

TMemoryWait::TNoWaitHere::~TNoWaitHere() { waitingAt = before_; }
