#include "net/RateLimitedWarning.h"

#include <utility>

TRateLimitedWarning::TRateLimitedWarning(TClock::duration interval, TNow now)
    : interval_(interval), now_(std::move(now)) {}

std::optional<std::string> TRateLimitedWarning::Pass(const std::string& warning) {
  int heldBack = 0;
  {
    std::lock_guard lock(mutex_);
    const TClock::time_point now = now_();
    if (lastGiven_ && now - *lastGiven_ < interval_) {
      ++heldBack_;
      return std::nullopt;
    }
    lastGiven_ = now;
    heldBack = std::exchange(heldBack_, 0);
  }
  if (heldBack == 0) return warning;
  return warning + " (and " + std::to_string(heldBack) + " more like it since the last report)";
}
