#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include <string>

#include <QtGlobal>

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
// The consumer never waits for the queue: producers run below its priority, and one that
// is put aside while it holds the queue could keep the consumer waiting for as long as
// every other producer runs.
class TLineQueue {
 public:
  enum class TTaken {
    kBatch,  // a batch was taken
    kNone,   // the queue is empty: the consumer is idle until a post wakes it
    kBusy,   // a producer holds the queue just now: the consumer stays awake, tries again
  };

  struct TLimits {
    qsizetype bytes;       // text queued, in bytes
    qsizetype batchLines;  // a batch takes no more posts once they would pass either
    qsizetype batchBytes;
  };
  // Between lines: a byte that no UTF-8 text holds, so that a line may hold any character.
  static constexpr char kSeparator = '\xFF';

  explicit TLineQueue(TLimits limits) : limits_(limits) {}

  // `lines` is one line of UTF-8 or several joined by kSeparator; they stay together and in the
  // order of posting. Waits while the queue is full. Returns false when the queue is closed (then
  // the lines are dropped). `wakeConsumer` is set when the consumer, idle until now, must be told
  // that there is a batch to take.
  bool Post(std::string lines, bool& wakeConsumer);

  // The same in two steps, so that a producer holds lines only once there is room for
  // them: Reserve waits, as Post does, until `bytes` fit (BytesFor gives them for a text
  // of so many bytes) and takes them from the bound; false when the queue is
  // closed. Then Fill queues the lines and gives back what the reservation took (the
  // lines' own bytes are taken instead), or Unreserve gives it back without lines. Lines
  // reserved for go in in the order they are filled, not the order of their reservations.
  static qsizetype BytesFor(qsizetype bytes);
  bool Reserve(qsizetype bytes);
  bool Fill(std::string lines, qsizetype reserved, bool& wakeConsumer);
  void Unreserve(qsizetype reserved);
  // Takes the oldest batch (its lines joined by kSeparator) into `batch`, which should be empty:
  // what it held is let go while the queue is held. Never waits. Until it returns kNone
  // the consumer is awake, and posts do not wake it: it calls Take again once it has
  // shown the batch, or soon after kBusy.
  TTaken Take(std::string& batch);
  // Drops every queued line, releases every waiting producer, and drops later posts.
  void Close();

  // Producers waiting for room now.
  int Waiting() const;

 private:
  struct TBatch {
    std::string text;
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
  void Append(std::string lines, qsizetype count, bool& wakeConsumer);
  bool MustWait(qsizetype bytes);
  void WakeFirstWaiterIfRoom();
  bool Empty() const { return taken_ == batches_.size(); }

  const TLimits limits_;
  mutable std::mutex mutex_;  // guards everything below
  // Oldest first from `taken_`; those before it are taken, their storage reused by later
  // batches, so that the consumer frees nothing while it holds the queue.
  std::vector<TBatch> batches_;
  std::size_t taken_ = 0;
  qsizetype bytes_ = 0;
  TWaiter* firstWaiter_ = nullptr;
  TWaiter* lastWaiter_ = nullptr;
  int waiting_ = 0;
  bool full_ = false;  // posts wait until the consumer has taken the queue down to half
  bool consumerAwake_ = false;
  bool closed_ = false;
};
