#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include <QString>

// Lines on their way from many threads to one consumer, in order, joined into batches
// as they come. The queue is bounded in bytes, so that whoever feeds it (a peer) is
// slowed down instead of filling memory. A post fits when what is queued and the post
// stay within the bound, or when nothing is queued (so a post larger than the whole
// bound goes into an empty queue, and only into one).
// - A post goes in at once when it fits, the queue is not marked full, and the first
//   waiting post, if any, fits too. Otherwise it waits at the end of the line, and the
//   queue is marked full.
// - Once marked full, every post waits, even one that fits, until the consumer has taken
//   the queue down to half the bound or less; that lifts the mark.
// - Waiters go in first come first served: a take down to half or less lets the first in
//   line go in if it fits, and each that goes in lets the next one try. A waiter that does
//   not fit holds up the line behind it until a later take down to half makes it fit.
// - A post that finds the mark lifted and the first waiter fitting goes in at once, ahead
//   of the waiters that are still being let in.
// Room that a producer has reserved counts as queued.
// Closing wakes every waiting producer at once; from then on every post is dropped.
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

  // The same in two steps, so that a producer holds lines only once there is room for
  // them: Reserve waits, as Post does, until `bytes` fit (BytesFor gives them for a text
  // of so many UTF-16 units) and takes them from the bound; false when the queue is
  // closed. Then Fill queues the lines and gives back what the reservation took (the
  // lines' own bytes are taken instead), or Unreserve gives it back without lines. Lines
  // reserved for go in in the order they are filled, not the order of their reservations.
  static qsizetype BytesFor(qsizetype units);
  bool Reserve(qsizetype bytes);
  bool Fill(QString lines, qsizetype reserved, bool& wakeConsumer);
  void Unreserve(qsizetype reserved);
  // Takes the oldest batch (its lines joined by '\n') into `batch`. False when there is
  // none: the consumer is idle from then on, until a Post wakes it. Until then it is
  // awake, and posts do not wake it: it calls Take again once it has shown the batch.
  bool Take(QString& batch);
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
  // With the lock held: waits in line until `bytes` fit; false when the queue is closed.
  bool WaitForRoom(std::unique_lock<std::mutex>& lock, qsizetype bytes);
  // With the lock held: queues the `count` lines, joined to the last batch where they fit.
  void Append(QString lines, qsizetype count, bool& wakeConsumer);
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
