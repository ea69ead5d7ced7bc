#pragma once

#include <chrono>
#include <thread>

namespace test_support {

// Only a failing test waits this long.
inline constexpr std::chrono::seconds kPatience{60};

// Polls, bounded by kPatience, a condition that nothing signals: true once it holds.
template <class TCondition>
bool Eventually(TCondition condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace test_support
