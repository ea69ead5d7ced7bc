#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include <QString>

// Lines on their way from many threads to one consumer, in order, joined into batches
// as they come. The queue is bounded in bytes: a producer that finds it full waits, first
// come first in, until the consumer has taken it down to half, so that whoever feeds it
// (a peer) is slowed down instead of filling memory. A post larger than the whole bound
// is let in when the queue is empty. Closing wakes every waiting producer at once; from
// then on every post is dropped.
class TLineQueue {
 public:
  struct TLimits {
    qsizetype bytes;       // text queued, in bytes of UTF-16
    qsizetype batchLines;  // a batch takes no more posts once they would pass either
    qsizetype batchChars;
  };

  explicit TLineQueue(TLimits limits) : limits_(limits) {}

  // `lines` is one line or several joined by '\n'; they stay together and in the order
  // of posting. Waits while the queue is full. Returns false when the queue is closed
  // (then the lines are dropped). `wakeConsumer` is set when the consumer, idle until
  // now, must be told that there is a batch to take.
  bool Post(QString lines, bool& wakeConsumer);
  // Takes the oldest batch (its lines joined by '\n') into `batch`; false when there is
  // none. `more` tells whether another batch waits; when it does not, the consumer is
  // idle until a later Post wakes it.
  bool Take(QString& batch, bool& more);
  // Drops every queued line, releases every waiting producer, and drops later posts.
  void Close();

  // Producers waiting for room now.
  int Waiting() const;

 private:
  struct TBatch {
    QString text;
    qsizetype lines = 0;
  };
  // A producer waiting for room, on its own stack; they form a queue, oldest first.
  struct TWaiter {
    explicit TWaiter(qsizetype size) : bytes(size) {}
    qsizetype bytes;
    std::condition_variable wake;
    TWaiter* next = nullptr;
  };

  bool HasRoomFor(qsizetype bytes) const;
  bool MustWait(qsizetype bytes);
  void WakeFirstWaiterIfRoom();

  const TLimits limits_;
  mutable std::mutex mutex_;  // guards everything below
  std::deque<TBatch> batches_;
  qsizetype bytes_ = 0;
  TWaiter* firstWaiter_ = nullptr;
  TWaiter* lastWaiter_ = nullptr;
  int waiting_ = 0;
  bool full_ = false;  // posts wait until the consumer has taken the queue down to half
  bool consumerAwake_ = false;
  bool closed_ = false;
};
