#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

// One kind of warning, given at most once an interval: the ones that come sooner are held
// back and counted. The count is given with the next warning given, or by the summary
// that the owner takes once the interval has ended, whichever comes first; the class has
// no timer of its own, so the owner asks for the summary when SummaryDue says. Safe to
// use from several threads at once.
class TRateLimitedWarning {
 public:
  using TClock = std::chrono::steady_clock;
  // Tells the time; a test gives its own, so that it can move time on without waiting.
  using TNow = std::function<TClock::time_point()>;

  explicit TRateLimitedWarning(TClock::duration interval, TNow now = TClock::now);

  // The warning to give now: `warning` itself, followed by the count of those held back
  // since the last one given, if any; or nothing, when one was given less than an
  // interval ago (this one is then held back).
  std::optional<std::string> Pass(const std::string& warning);

  // When the warnings held back may be summed up: the end of the interval since the last
  // one given. Nothing when none is held back.
  std::optional<TClock::time_point> SummaryDue();
  // Once SummaryDue has come: the last warning held back, followed by the count of the
  // others; it counts as a warning given now. Otherwise nothing.
  std::optional<std::string> TakeDueSummary();
  // The same at once, due or not: for an owner that stops before the interval ends.
  std::optional<std::string> TakeSummary();

 private:
  std::optional<std::string> Summarize(bool onlyWhenDue);
  // `warning` with the count of the others held back, if any.
  static std::string WithCount(std::string warning, int others);

  const TClock::duration interval_;
  const TNow now_;
  std::mutex mutex_;  // guards everything below
  std::optional<TClock::time_point> lastGiven_;
  int heldBack_ = 0;
  std::string lastHeldBack_;
};
