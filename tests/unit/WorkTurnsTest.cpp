// Turns at heavy work for the connection threads: given back whatever the work does, and
// none left waiting once they are stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "net/WorkTurns.h"
#include "support/Eventually.h"

namespace {

using namespace std::chrono_literals;

// Whether a thread of its own got a turn. The thread is let go, so that a test that fails
// because it waits for ever ends all the same; it keeps the turns alive.
std::future<bool> TakeElsewhere(const std::shared_ptr<TWorkTurns>& turns) {
  std::promise<bool> got;
  std::future<bool> result = got.get_future();
  std::thread([turns, got = std::move(got)]() mutable {
    const TWorkTurns::TTurn turn(*turns);
    got.set_value(static_cast<bool>(turn));
  }).detach();
  return result;
}

// Long enough for any loaded machine; only a failing test waits it out.
constexpr auto kPatience = 10s;

TEST(WorkTurns, AreGivenBackWhenTheWorkThrows) {
  auto turns = std::make_shared<TWorkTurns>(1);
  EXPECT_THROW(
      {
        const TWorkTurns::TTurn turn(*turns);
        ASSERT_TRUE(turn);
        throw std::runtime_error("the work failed");
      },
      std::runtime_error);
  std::future<bool> next = TakeElsewhere(turns);
  ASSERT_EQ(next.wait_for(kPatience), std::future_status::ready)
      << "a turn held by work that threw was never given back";
  EXPECT_TRUE(next.get());
}

TEST(WorkTurns, StopReleasesEveryThreadWaitingForOneWithoutATurn) {
  auto turns = std::make_shared<TWorkTurns>(1);
  const TWorkTurns::TTurn held(*turns);
  std::future<bool> waiters[] = {TakeElsewhere(turns), TakeElsewhere(turns)};
  ASSERT_TRUE(test_support::Eventually([&] { return turns->Waiting() == 2; }));
  turns->Stop();
  for (auto& waiter : waiters) {
    ASSERT_EQ(waiter.wait_for(kPatience), std::future_status::ready)
        << "Stop left a thread waiting for a turn";
    EXPECT_FALSE(waiter.get()) << "a turn was given after Stop";
  }
  EXPECT_FALSE(TakeElsewhere(turns).get()) << "a turn was given after Stop";
}

}  // namespace
