// The bounded queue between the connection threads and the window, driven by threads of
// the test's own: who waits, who is let in, and in what order the lines come out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "handover/LineQueue.h"
#include "support/Eventually.h"

namespace {

using namespace std::string_literals;
using test_support::Eventually;

// Bytes that a post of `size` bytes takes from the bound (its line break included).
constexpr qsizetype BytesFor(qsizetype size) { return size + 1; }

// `lines` with each '\n' as the queue's separator between lines.
std::string Lines(std::string lines) {
  std::replace(lines.begin(), lines.end(), '\n', TLineQueue::kSeparator);
  return lines;
}

// A sender of lines, as the server's connections are.
TLineQueue::TSender Sender(int n) {
  return reinterpret_cast<TLineQueue::TSender>(static_cast<std::uintptr_t>(n) + 1);
}

// A post made on a thread of its own, which may have to wait.
class TPoster {
 public:
  TPoster(TLineQueue& queue, TLineQueue::TSender sender, std::string lines)
      : queue_(queue), thread_([this, sender, lines] {
          bool wake = false;
          posted_ = queue_.Post(sender, lines, wake);
          returned_ = true;
        }) {}
  ~TPoster() {
    if (!thread_.joinable()) return;
    queue_.Close();  // a test that failed half-way must not hang here
    thread_.join();
  }
  // Whether the lines went in; waits for the post to return.
  bool Posted() {
    thread_.join();
    return posted_;
  }
  bool Returned() const { return returned_; }

 private:
  TLineQueue& queue_;
  bool posted_ = false;
  std::atomic<bool> returned_ = false;
  std::thread thread_;
};

std::optional<std::string> Take(TLineQueue& queue) {
  std::string batch;
  TLineQueue::TTaken taken;
  // Busy only while a poster is inside the queue: a moment.
  while ((taken = queue.Take(batch)) == TLineQueue::TTaken::kBusy) std::this_thread::yield();
  if (taken == TLineQueue::TTaken::kNone) return std::nullopt;
  return batch;
}

bool Post(TLineQueue& queue, const std::string& lines, TLineQueue::TSender sender = Sender(0)) {
  bool wake = false;
  return queue.Post(sender, lines, wake);
}

const std::string a40(40, 'a'), b40(40, 'b');

TEST(LineQueue, ClosingReleasesEveryWaitingPosterAtOnceAndDropsTheirLines) {
  TLineQueue queue({.bytes = BytesFor(40), .batchLines = 1000, .batchBytes = 1000});
  ASSERT_TRUE(Post(queue, a40));
  std::vector<std::unique_ptr<TPoster>> posters;
  for (int i = 0; i < 4; ++i)
    posters.push_back(std::make_unique<TPoster>(queue, Sender(i + 1), b40));
  ASSERT_TRUE(Eventually([&] { return queue.Waiting() == 4; }));
  queue.Close();
  for (auto& poster : posters) EXPECT_FALSE(poster->Posted());
  EXPECT_EQ(Take(queue), std::nullopt);
  EXPECT_FALSE(Post(queue, "after closing"));
  EXPECT_EQ(Take(queue), std::nullopt);
}

// Who goes in at once and who waits, step by step, against a bound of 1000 bytes; sizes
// are what a post takes from the bound (its text and line break).
struct TStep {
  enum TKind { kGoesIn, kWaits, kTake } kind;
  // A post's bytes; for a take, how many waiters it lets in.
  qsizetype n;
};
constexpr TStep In(qsizetype bytes) { return {TStep::kGoesIn, bytes}; }
constexpr TStep Waits(qsizetype bytes) { return {TStep::kWaits, bytes}; }
constexpr TStep Take(int lettingIn) { return {TStep::kTake, lettingIn}; }

struct TAdmissionCase {
  const char* name;
  std::vector<TStep> steps;
};
void PrintTo(const TAdmissionCase& c, std::ostream* out) { *out << c.name; }

class LineQueueAdmission : public testing::TestWithParam<TAdmissionCase> {};

TEST_P(LineQueueAdmission, FollowsTheRuleAndKeepsTheOrderOfArrival) {
  // One post a batch, so that a take takes exactly one post.
  TLineQueue queue({.bytes = 1000, .batchLines = 1, .batchBytes = 1 << 20});
  std::vector<std::unique_ptr<TPoster>> posters;
  std::deque<TPoster*> waiters;    // in their order of arrival
  std::deque<std::string> queued;  // every post not yet taken, in its order of arrival
  int step = 0;
  for (const TStep& s : GetParam().steps) {
    SCOPED_TRACE(testing::Message() << "step " << ++step);
    if (s.kind == TStep::kTake) {
      ASSERT_FALSE(queued.empty());
      EXPECT_EQ(Take(queue), queued.front());
      queued.pop_front();
      for (qsizetype i = 0; i < s.n; ++i) {
        ASSERT_TRUE(Eventually([&] { return waiters.front()->Returned(); }))
            << "the take let in " << i << " waiters";
        waiters.pop_front();
      }
      continue;
    }
    const std::string lines(s.n - 1, static_cast<char>('a' + step));
    const int waitingBefore = queue.Waiting();
    posters.push_back(std::make_unique<TPoster>(queue, Sender(step), lines));
    TPoster& poster = *posters.back();
    queued.push_back(lines);
    ASSERT_TRUE(
        Eventually([&] { return poster.Returned() || queue.Waiting() == waitingBefore + 1; }));
    if (s.kind == TStep::kGoesIn) {
      EXPECT_TRUE(poster.Returned()) << "waits, expected to go in at once";
    } else {
      EXPECT_FALSE(poster.Returned()) << "went in, expected to wait";
      waiters.push_back(&poster);
    }
  }
  // The rest comes out in the order of arrival, waiters let in as room is made.
  for (const std::string& expected : queued) {
    std::optional<std::string> batch;
    ASSERT_TRUE(Eventually([&] { return (batch = Take(queue)).has_value(); }));
    EXPECT_EQ(batch, expected);
  }
  EXPECT_EQ(queue.Waiting(), 0);
  EXPECT_EQ(Take(queue), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    LineQueue, LineQueueAdmission,
    testing::Values(
        TAdmissionCase{"APostThatFitsGoesIn", {In(400), In(600)}},
        TAdmissionCase{"APostOverTheBoundWaitsUntilTheConsumerMakesRoom",
                       {In(600), Waits(402), Take(1)}},
        TAdmissionCase{"APostLargerThanTheBoundGoesIntoAnEmptyQueueAndNothingFollowsIt",
                       {In(1200), Waits(4), Take(1)}},
        TAdmissionCase{"APostLargerThanTheBoundWaitsWhileAnythingIsQueued",
                       {In(4), Waits(1200), Take(1), Waits(4)}},
        // 502 queued after the take: the mark stays, and a post that fits waits too.
        TAdmissionCase{"MarkedFullEveryPostWaitsUntilTakenDownToHalf",
                       {In(498), In(502), Waits(4), Take(0), Waits(4)}},
        // 498 queued after the take: the waiters go in, and then new posts at once.
        TAdmissionCase{"TakenDownToHalfTheWaitersGoInThenNewPosts",
                       {In(502), In(498), Waits(4), Waits(4), Take(2), In(4)}},
        // 300 queued after the take: the mark is lifted, but the first waiter (800) does
        // not fit, so neither the small waiter behind it nor a new small post goes in.
        TAdmissionCase{"AFirstWaiterThatDoesNotFitHoldsUpWaitersAndNewPosts",
                       {In(300), In(300), Waits(800), Waits(4), Take(0), Waits(4)}}),
    [](const testing::TestParamInfo<TAdmissionCase>& info) { return info.param.name; });

TEST(LineQueue, BatchesHoldWholePostsInOrderWithinTheirBounds) {
  TLineQueue queue({.bytes = 1 << 20, .batchLines = 3, .batchBytes = 10});
  bool wake = false;
  ASSERT_TRUE(queue.Post(Sender(0), Lines("a\nb"), wake));
  EXPECT_TRUE(wake) << "the first post must wake the consumer";
  for (const char* lines : {"c", "d\ne", "0123456789", "x", "", "a line far over the bound"}) {
    ASSERT_TRUE(queue.Post(Sender(0), Lines(lines), wake));
    EXPECT_FALSE(wake) << "the consumer was woken again before it took anything";
  }
  for (const char* batch : {"a\nb\nc", "d\ne", "0123456789", "x\n", "a line far over the bound"}) {
    EXPECT_EQ(Take(queue), Lines(batch));
  }
  ASSERT_TRUE(queue.Post(Sender(0), "while awake", wake));
  EXPECT_FALSE(wake) << "the consumer was woken before it found the queue empty";
  EXPECT_EQ(Take(queue), "while awake");
  EXPECT_EQ(Take(queue), std::nullopt);
  ASSERT_TRUE(queue.Post(Sender(0), "later", wake));
  EXPECT_TRUE(wake) << "a post after the consumer went idle must wake it";
}

// Senders take turns a batch at a time, and senders with a few lines queued go ahead of
// the turns, for at most a batch's bytes between two turns; each sender's lines stay in
// their order.
TEST(LineQueue, SendersTakeTurnsAndFewLinesGoAheadOfThem) {
  TLineQueue queue({.bytes = 1 << 20, .batchLines = 1, .batchBytes = 16, .quietBytes = 16});
  const std::string longA = "a:" + std::string(20, 'a'), longB = "b:" + std::string(20, 'b');
  for (int i = 1; i <= 2; ++i) {
    ASSERT_TRUE(Post(queue, longA + std::to_string(i), Sender(1)));
    ASSERT_TRUE(Post(queue, longB + std::to_string(i), Sender(2)));
  }
  EXPECT_EQ(Take(queue), longA + "1");
  // Each 7 bytes of the bound: three go ahead (7, 14, then 21 once past the 16 of a batch),
  // then a turn comes, and the fourth goes ahead after it.
  for (const int sender : {3, 4, 5, 6}) {
    ASSERT_TRUE(Post(queue, "short" + std::to_string(sender), Sender(sender)));
  }
  for (const std::string& next :
       {"short3"s, "short4"s, "short5"s, longB + "1", "short6"s, longA + "2", longB + "2"}) {
    EXPECT_EQ(Take(queue), next);
  }
  EXPECT_EQ(Take(queue), std::nullopt);
  // Idle, lines come out in the order they were posted.
  for (const int sender : {1, 2, 3}) {
    ASSERT_TRUE(Post(queue, std::string(30, char('0' + sender)), Sender(sender)));
  }
  for (const char c : {'1', '2', '3'}) EXPECT_EQ(Take(queue), std::string(30, c));
}

// One take joins the batches of senders in turn while they fit in a batch, so that many
// senders' short lines cost the consumer as few takes as one sender's.
TEST(LineQueue, ATakeJoinsSendersBatchesInTurnWithinABatch) {
  TLineQueue queue({.bytes = 1 << 20, .batchLines = 4, .batchBytes = 1 << 10});
  for (const auto& [lines, sender] : std::vector<std::pair<std::string, int>>{
           {"a1", 1}, {"b1", 2}, {"a2", 1}, {"c1", 3}, {"b2", 2}}) {
    ASSERT_TRUE(Post(queue, lines, Sender(sender)));
  }
  EXPECT_EQ(Take(queue), Lines("a1\na2\nb1\nb2"));
  EXPECT_EQ(Take(queue), "c1");
  EXPECT_EQ(Take(queue), std::nullopt);
}

// A short post from a sender with little queued goes in at once however full the queue
// is, and ahead of what fills it; a post that would leave its sender with more queued
// waits like any other, and goes in once enough of that sender's lines are taken.
TEST(LineQueue, AShortPostFromAQuietSenderNeverWaitsForRoom) {
  TLineQueue queue({.bytes = 100, .batchLines = 1, .batchBytes = 1 << 20, .quietBytes = 8});
  const std::string flood(89, 'f');
  ASSERT_TRUE(Post(queue, flood, Sender(1)));
  TPoster waiting(queue, Sender(1), flood);
  ASSERT_TRUE(Eventually([&] { return queue.Waiting() == 1; }));
  TPoster quiet(queue, Sender(2), "cmd");
  ASSERT_TRUE(Eventually([&] { return quiet.Returned() || queue.Waiting() == 2; }));
  ASSERT_TRUE(quiet.Returned()) << "the quiet sender waited for room";
  EXPECT_TRUE(quiet.Posted());
  TPoster busy(queue, Sender(2), "cmd2");  // 5 bytes beside the 4 of "cmd": past 8, it waits
  ASSERT_TRUE(Eventually([&] { return busy.Returned() || queue.Waiting() == 2; }));
  ASSERT_FALSE(busy.Returned()) << "a short post went in past the bound beside its own lines";
  EXPECT_EQ(Take(queue), "cmd");
  ASSERT_TRUE(Eventually([&] { return busy.Returned(); }))
      << "a short post stayed waiting once its sender's lines were taken";
  EXPECT_EQ(Take(queue), "cmd2");
  EXPECT_EQ(Take(queue), flood);
  ASSERT_TRUE(Eventually([&] { return waiting.Returned(); }));
  EXPECT_EQ(Take(queue), flood);
  EXPECT_EQ(Take(queue), std::nullopt);
}

}  // namespace
