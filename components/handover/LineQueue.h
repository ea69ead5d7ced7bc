#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include <QtGlobal>

// Lines on their way from many senders (connections) to one consumer, each sender's in the
// order it posted them, joined into batches as they come. Senders take turns, a batch at a
// turn, so that no sender waits behind everyone else's backlog; and a sender with only a
// few lines queued (`quietBytes` or less) goes ahead of the turns, so that a command sent
// now and then is shown at once however long the lines others have waiting. Batches go
// ahead for at most a batch's bytes between two turns, so that the turns still come
// round. While the consumer keeps up, lines come out in the order they were posted.
//
// The queue is bounded in bytes, so that whoever feeds it (a peer) is slowed down instead
// of filling memory. A post fits when what is queued and the post stay within the bound,
// or when nothing is queued (so a post larger than the whole bound goes into an empty
// queue, and only into one).
// - A post that leaves its sender with `quietBytes` or less queued goes in at once,
//   whatever else is queued, so that it is never held up by others' floods either. So the
//   queue may pass its bound by that much for each sender.
// - Any other post goes in at once when it fits, the queue is not marked full, and the
//   first waiting post, if any, fits too. Otherwise it waits at the end of the line, and
//   the queue is marked full.
// - Once marked full, every such post waits, even one that fits, until the consumer has
//   taken the queue down to half the bound or less; that lifts the mark.
// - Waiters go in first come first served: a take down to half or less lets the first in
//   line go in if it fits, and each that goes in lets the next one try. A waiter that does
//   not fit holds up the line behind it until a later take down to half makes it fit. A
//   short waiter goes in at once once enough of its sender's lines have been taken.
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
    qsizetype quietBytes = 0;  // a sender with this much queued or less goes ahead, never waits
  };
  // Between lines: a byte that no UTF-8 text holds, so that a line may hold any character.
  static constexpr char kSeparator = '\xFF';
  // Who posts: an address that is the sender's own while it posts, such as its
  // connection's. Posts of one sender come out in their order; senders take turns.
  using TSender = const void*;

  explicit TLineQueue(TLimits limits) : limits_(limits) {}

  // `lines` is one line of UTF-8 or several joined by kSeparator; they stay together and in the
  // order of the sender's posts. Waits while the queue is full. Returns false when the queue is
  // closed (then the lines are dropped). `wakeConsumer` is set when the consumer, idle until now,
  // must be told that there is a batch to take.
  bool Post(TSender sender, std::string lines, bool& wakeConsumer);

  // The same in two steps, so that a producer holds lines only once there is room for
  // them: Reserve waits, as Post does, until `bytes` fit (BytesFor gives them for a text
  // of so many bytes) and takes them from the bound; false when the queue is
  // closed. Then Fill queues the lines and gives back what the reservation took (the
  // lines' own bytes are taken instead), or Unreserve gives it back without lines. A sender
  // reserves for one post at a time.
  static qsizetype BytesFor(qsizetype bytes);
  bool Reserve(TSender sender, qsizetype bytes);
  bool Fill(TSender sender, std::string lines, qsizetype reserved, bool& wakeConsumer);
  void Unreserve(TSender sender, qsizetype reserved);
  // Takes the next batch (its lines joined by kSeparator) into `batch`, whose old text is let go
  // after the queue is released: the next sender's, joined with those of the senders after it
  // while they fit within a batch's bounds. Never waits. Until it returns kNone the consumer is
  // awake, and posts do not wake it: it calls Take again once it has shown the batch, or soon after
  // kBusy.
  TTaken Take(std::string& batch);
  // Drops every queued line, releases every waiting producer, and drops later posts.
  void Close();

  // Producers waiting for room now.
  int Waiting() const;
  // Holds the queue as a producer does while it posts, for as long as the lock lives:
  // meanwhile Take finds it busy. Lets a test show what the consumer does then.
  std::unique_lock<std::mutex> Hold() const { return std::unique_lock(mutex_); }

 private:
  struct TBatch {
    std::string text;
    qsizetype lines = 0;
  };
  // A producer waiting for room, on its own stack; they form a line, oldest first.
  struct TWaiter {
    explicit TWaiter(qsizetype size) : bytes(size) {}
    qsizetype bytes;
    std::condition_variable wake;
    TWaiter* previous = nullptr;
    TWaiter* next = nullptr;
  };
  // One sender's lines not taken yet.
  struct TLane {
    std::deque<TBatch> batches;  // oldest first
    qsizetype bytes = 0;         // what its batches take from the bound
    TWaiter* waiter = nullptr;   // its poster, waiting for room
  };

  bool HasRoomFor(qsizetype bytes) const;
  bool Quiet(const TLane& lane, qsizetype bytes) const;
  // With the lock held: waits in line until `bytes` fit; false when the queue is closed.
  bool WaitForRoom(std::unique_lock<std::mutex>& lock, TSender sender, qsizetype bytes);
  // With the lock held: queues the `count` lines, joined to the sender's last batch where
  // they fit.
  void Append(TSender sender, std::string lines, qsizetype count, qsizetype bytes,
              bool& wakeConsumer);
  bool MustWait(const TLane& lane, qsizetype bytes);
  void WakeFirstWaiterIfRoom();
  void Unlink(TWaiter& waiter);
  // The line of senders whose first is taken next; `ahead` says whether it goes ahead
  // of the turns.
  std::deque<TSender>& NextLine(bool& ahead);

  const TLimits limits_;
  mutable std::mutex mutex_;  // guards everything below
  std::unordered_map<TSender, TLane> lanes_;
  std::deque<TSender> ahead_;  // senders with a few lines queued, oldest first
  std::deque<TSender> turns_;  // the other senders with batches, in turn
  qsizetype aheadBytes_ = 0;   // taken ahead of the turns since the last turn
  qsizetype bytes_ = 0;
  TWaiter* firstWaiter_ = nullptr;
  TWaiter* lastWaiter_ = nullptr;
  int waiting_ = 0;
  bool full_ = false;  // posts wait until the consumer has taken the queue down to half
  bool consumerAwake_ = false;
  bool closed_ = false;
};
