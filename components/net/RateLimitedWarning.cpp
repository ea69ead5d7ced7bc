/*
 * Pass gives a warning or holds it back; Summarize gives the last one held back. Giving one
 * restarts the interval and sets the count to zero under the mutex, so no held-back warning is
 * counted twice. The text is put together after the lock is released.
 */
#include "net/RateLimitedWarning.h"

#include <utility>

TRateLimitedWarning::TRateLimitedWarning(TClock::duration interval, TNow now)
    : interval_(interval), now_(std::move(now)) {}

std::string TRateLimitedWarning::WithCount(std::string warning, int others) {
  if (others == 0) return warning;
  return warning + " (and " + std::to_string(others) + " more like it since the last report)";
}

std::optional<std::string> TRateLimitedWarning::Pass(const std::string& warning) {
  int heldBack = 0;
  {
    std::lock_guard lock(mutex_);
    const TClock::time_point now = now_();
    if (lastGiven_ && now - *lastGiven_ < interval_) {
      ++heldBack_;
      lastHeldBack_ = warning;
      return std::nullopt;
    }
    lastGiven_ = now;
    heldBack = std::exchange(heldBack_, 0);
  }
  return WithCount(warning, heldBack);
}

std::optional<TRateLimitedWarning::TClock::time_point> TRateLimitedWarning::SummaryDue() {
  std::lock_guard lock(mutex_);
  if (heldBack_ == 0) return std::nullopt;
  // lastGiven_ is set here: only Pass raises heldBack_, and only once a warning has been given.
  return *lastGiven_ + interval_;
}

std::optional<std::string> TRateLimitedWarning::TakeDueSummary() { return Summarize(true); }

std::optional<std::string> TRateLimitedWarning::TakeSummary() { return Summarize(false); }

std::optional<std::string> TRateLimitedWarning::Summarize(bool onlyWhenDue) {
  std::string warning;
  int heldBack = 0;
  {
    std::lock_guard lock(mutex_);
    const TClock::time_point now = now_();
    if (heldBack_ == 0 || (onlyWhenDue && now - *lastGiven_ < interval_)) return std::nullopt;
    lastGiven_ = now;
    heldBack = std::exchange(heldBack_, 0);
    warning = std::move(lastHeldBack_);
  }
  // The text is itself one of those held back, so 3 held back give the last and "2 more".
  return WithCount(std::move(warning), heldBack - 1);
}
