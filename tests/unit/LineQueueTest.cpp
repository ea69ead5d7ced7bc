// The bounded queue between the connection threads and the window, driven by threads of
// the test's own: who waits, who is let in, and in what order the lines come out.
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "handover/LineQueue.h"
#include "support/Eventually.h"

namespace {

using test_support::Eventually;

// Bytes that a post of `chars` characters takes from the bound (its line break included).
constexpr qsizetype BytesFor(qsizetype chars) { return (chars + 1) * 2; }

// A post made on a thread of its own, which may have to wait.
class TPoster {
 public:
  TPoster(TLineQueue& queue, QString lines)
      : queue_(queue), thread_([this, lines] {
          bool wake = false;
          posted_ = queue_.Post(lines, wake);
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

 private:
  TLineQueue& queue_;
  bool posted_ = false;
  std::thread thread_;
};

std::optional<QString> Take(TLineQueue& queue) {
  QString batch;
  bool more = false;
  if (!queue.Take(batch, more)) return std::nullopt;
  return batch;
}

bool Post(TLineQueue& queue, const QString& lines) {
  bool wake = false;
  return queue.Post(lines, wake);
}

const QString a40(40, u'a'), b40(40, u'b');

TEST(LineQueue, APosterThatFindsItFullWaitsUntilTheConsumerMakesRoom) {
  TLineQueue queue({.bytes = BytesFor(40) + BytesFor(10), .batchLines = 1000, .batchChars = 1000});
  ASSERT_TRUE(Post(queue, a40));
  TPoster poster(queue, b40);
  ASSERT_TRUE(Eventually([&] { return queue.Waiting() == 1; }));
  EXPECT_EQ(Take(queue), a40) << "the waiting post got in before there was room";
  EXPECT_TRUE(poster.Posted());
  EXPECT_EQ(queue.Waiting(), 0);
  EXPECT_EQ(Take(queue), b40);
  EXPECT_EQ(Take(queue), std::nullopt);
}

TEST(LineQueue, ClosingReleasesEveryWaitingPosterAtOnceAndDropsTheirLines) {
  TLineQueue queue({.bytes = BytesFor(40), .batchLines = 1000, .batchChars = 1000});
  ASSERT_TRUE(Post(queue, a40));
  std::vector<std::unique_ptr<TPoster>> posters;
  for (int i = 0; i < 4; ++i) posters.push_back(std::make_unique<TPoster>(queue, b40));
  ASSERT_TRUE(Eventually([&] { return queue.Waiting() == 4; }));
  queue.Close();
  for (auto& poster : posters) EXPECT_FALSE(poster->Posted());
  EXPECT_EQ(Take(queue), std::nullopt);
  EXPECT_FALSE(Post(queue, QStringLiteral("after closing")));
  EXPECT_EQ(Take(queue), std::nullopt);
}

TEST(LineQueue, APostLargerThanTheWholeBoundGoesInWhenTheQueueIsEmpty) {
  TLineQueue queue({.bytes = BytesFor(10), .batchLines = 1000, .batchChars = 1000});
  const QString large(100, u'x');
  ASSERT_TRUE(Post(queue, large));
  TPoster next(queue, QStringLiteral("y"));
  ASSERT_TRUE(Eventually([&] { return queue.Waiting() == 1; }));
  EXPECT_EQ(Take(queue), large);
  EXPECT_TRUE(next.Posted());
  EXPECT_EQ(Take(queue), QStringLiteral("y"));
}

TEST(LineQueue, WaitingPostersGoInFirstComeFirstIn) {
  // A small post that would fit waits behind a large one that does not, so that the
  // large one is never passed over for good.
  TLineQueue queue({.bytes = BytesFor(40) + BytesFor(5), .batchLines = 1000, .batchChars = 1000});
  ASSERT_TRUE(Post(queue, QString(10, u'a')));
  TPoster large(queue, b40);
  ASSERT_TRUE(Eventually([&] { return queue.Waiting() == 1; }));
  TPoster small(queue, QStringLiteral("c"));
  ASSERT_TRUE(Eventually([&] { return queue.Waiting() == 2; }));
  EXPECT_EQ(Take(queue), QString(10, u'a'));
  EXPECT_TRUE(large.Posted());
  EXPECT_TRUE(small.Posted());
  EXPECT_EQ(Take(queue), b40 + u'\n' + u'c');
}

TEST(LineQueue, BatchesHoldWholePostsInOrderWithinTheirBounds) {
  TLineQueue queue({.bytes = 1 << 20, .batchLines = 3, .batchChars = 10});
  bool wake = false;
  ASSERT_TRUE(queue.Post(QStringLiteral("a\nb"), wake));
  EXPECT_TRUE(wake) << "the first post must wake the consumer";
  for (const char* lines : {"c", "d\ne", "0123456789", "x", "", "a line far over the bound"}) {
    ASSERT_TRUE(queue.Post(QString::fromUtf8(lines), wake));
    EXPECT_FALSE(wake) << "the consumer was woken again before it took anything";
  }
  const std::vector<QString> expected = {"a\nb\nc", "d\ne", "0123456789", "x\n",
                                         "a line far over the bound"};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    QString batch;
    bool more = false;
    ASSERT_TRUE(queue.Take(batch, more));
    EXPECT_EQ(batch, expected[i]);
    EXPECT_EQ(more, i + 1 < expected.size());
  }
  QString none;
  bool more = true;
  EXPECT_FALSE(queue.Take(none, more));
  EXPECT_FALSE(more);
  ASSERT_TRUE(queue.Post(QStringLiteral("later"), wake));
  EXPECT_TRUE(wake) << "a post after the consumer went idle must wake it";
}

}  // namespace
