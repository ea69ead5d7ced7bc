#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

// One kind of warning, given at most once an interval: the ones that come sooner are held
// back and counted, and the next one given says how many there were. Safe to use from
// several threads at once.
class TRateLimitedWarning {
 public:
  using TClock = std::chrono::steady_clock;
  // Tells the time; a test gives its own, so that it can move time on without waiting.
  using TNow = std::function<TClock::time_point()>;

  explicit TRateLimitedWarning(TClock::duration interval, TNow now = TClock::now);

  // The warning to give now: `warning` itself, followed by the count of those held back
  // since the last one given, if any; or nothing, when one was given less than an
  // interval ago (this one is then counted).
  std::optional<std::string> Pass(const std::string& warning);

 private:
  const TClock::duration interval_;
  const TNow now_;
  std::mutex mutex_;  // guards everything below
  std::optional<TClock::time_point> lastGiven_;
  int heldBack_ = 0;
};
