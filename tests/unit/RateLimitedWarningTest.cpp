// One kind of warning, at most once an interval, on a clock that the test moves by hand:
// which warnings are given, and what they say about the ones held back.
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/RateLimitedWarning.h"

namespace {

using namespace std::chrono_literals;
using TClock = TRateLimitedWarning::TClock;

constexpr auto kInterval = 5s;

class RateLimitedWarningTest : public ::testing::Test {
 protected:
  TClock::time_point now_ = TClock::time_point{} + 1h;
  TRateLimitedWarning warning_{kInterval, [this] { return now_; }};
};

TEST_F(RateLimitedWarningTest, GivesOneAnIntervalAndCountsTheOnesHeldBack) {
  const auto start = now_;
  const struct {
    TClock::duration at;  // since the first warning
    const char* warning;
    std::optional<std::string> given;
  } steps[] = {
      {0s, "first", "first"},
      {0s, "at once", std::nullopt},
      {1s, "soon after", std::nullopt},
      {kInterval - 1ns, "just before the interval ends", std::nullopt},
      {kInterval, "as the interval ends",
       "as the interval ends (and 3 more like it since the last report)"},
      {kInterval + 4s, "within the next", std::nullopt},
      // The interval counts from the last warning given, not from the first.
      {2 * kInterval, "the next interval",
       "the next interval (and 1 more like it since the last report)"},
      // The count starts again after each warning given.
      {3 * kInterval + 1s, "after a quiet interval", "after a quiet interval"},
      {3 * kInterval + 2s, "held back", std::nullopt},
      {10 * kInterval, "long after", "long after (and 1 more like it since the last report)"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.warning);
    now_ = start + step.at;
    EXPECT_EQ(warning_.Pass(step.warning), step.given);
  }
}

TEST_F(RateLimitedWarningTest, TheCountIsGivenWhenTheIntervalEndsWithoutAnotherWarning) {
  const auto start = now_;
  enum TAction { kPass, kTakeDue, kTakeAtOnce };
  const struct {
    TClock::duration at;  // since the first warning
    TAction action;
    const char* warning;  // for kPass
    std::optional<std::string> given;
    std::optional<TClock::duration> summaryDue;  // afterwards, since the first warning
  } steps[] = {
      {0s, kPass, "first", "first", std::nullopt},
      {1s, kTakeDue, "", std::nullopt, std::nullopt},
      {1s, kPass, "second", std::nullopt, kInterval},
      {2s, kPass, "third", std::nullopt, kInterval},
      {kInterval - 1ns, kTakeDue, "", std::nullopt, kInterval},
      // The last one held back, with the count of the others.
      {kInterval, kTakeDue, "", "third (and 1 more like it since the last report)", std::nullopt},
      {kInterval, kTakeDue, "", std::nullopt, std::nullopt},
      // The summary was a warning given: the next interval counts from it.
      {kInterval + 1s, kPass, "fourth", std::nullopt, 2 * kInterval},
      {2 * kInterval + 1s, kTakeDue, "", "fourth", std::nullopt},
      {3 * kInterval, kPass, "fifth", std::nullopt, 3 * kInterval + 1s},
      {3 * kInterval, kPass, "sixth", std::nullopt, 3 * kInterval + 1s},
      // An owner that stops takes what is held back before the interval ends.
      {3 * kInterval, kTakeAtOnce, "", "sixth (and 1 more like it since the last report)",
       std::nullopt},
      {3 * kInterval, kTakeAtOnce, "", std::nullopt, std::nullopt},
      {3 * kInterval + 1s, kPass, "seventh", std::nullopt, 4 * kInterval},
      // A warning that comes after the interval still carries the count itself.
      {4 * kInterval, kPass, "eighth", "eighth (and 1 more like it since the last report)",
       std::nullopt},
      {5 * kInterval, kTakeDue, "", std::nullopt, std::nullopt},
  };
  for (const auto& step : steps) {
    static const char* const kNames[] = {"Pass", "TakeDueSummary", "TakeSummary"};
    SCOPED_TRACE(::testing::Message() << kNames[step.action] << "(" << step.warning << ") at "
                                      << (step.at / 1ms) << " ms");
    now_ = start + step.at;
    switch (step.action) {
      case kPass:
        EXPECT_EQ(warning_.Pass(step.warning), step.given);
        break;
      case kTakeDue:
        EXPECT_EQ(warning_.TakeDueSummary(), step.given);
        break;
      case kTakeAtOnce:
        EXPECT_EQ(warning_.TakeSummary(), step.given);
        break;
    }
    // In milliseconds since the first warning, so that a failure reads as such.
    const auto due = warning_.SummaryDue();
    EXPECT_EQ(due ? std::optional((*due - start) / 1ms) : std::nullopt,
              step.summaryDue ? std::optional(*step.summaryDue / 1ms) : std::nullopt);
  }
}

TEST_F(RateLimitedWarningTest, ThreadsAtOnceGetOneWarningAndEveryOtherIsCounted) {
  constexpr int kThreads = 8;
  constexpr int kEach = 100'000;
  std::vector<int> given(kThreads, 0);
  std::latch start(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int i = 0; i < kEach; ++i) {
          if (warning_.Pass("trouble")) ++given[t];
        }
      });
    }
  }
  int total = 0;
  for (const int count : given) total += count;
  EXPECT_EQ(total, 1);
  now_ += kInterval;
  EXPECT_EQ(warning_.Pass("trouble"), "trouble (and " + std::to_string(kThreads * kEach - 1) +
                                          " more like it since the last report)");
}

}  // namespace
