#pragma once

#include <utility>

namespace test_support {

// Runs `action` when the scope ends, however it ends: a failed check that returns early
// still lets a test's own threads go before they are joined.
template <class TAction>
class TAtExit {
 public:
  explicit TAtExit(TAction action) : action_(std::move(action)) {}
  ~TAtExit() { action_(); }
  TAtExit(const TAtExit&) = delete;
  TAtExit& operator=(const TAtExit&) = delete;

 private:
  TAction action_;
};

}  // namespace test_support
