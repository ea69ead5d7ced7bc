#include "handover/LineQueue.h"

#include <algorithm>
#include <vector>

#include "common/MemoryWait.h"

namespace {

// What a post takes from the bound: its text and the line break that joins it to the next.
qsizetype BytesOf(const std::string& lines) {
  return TLineQueue::BytesFor(static_cast<qsizetype>(lines.size()));
}

// Counted before the lock is taken: a long post would hold up every other thread, the
// consumer's among them, for as long as the count takes.
qsizetype LinesIn(const std::string& lines) {
  return static_cast<qsizetype>(std::count(lines.begin(), lines.end(), TLineQueue::kSeparator)) + 1;
}

}  // namespace

bool TLineQueue::HasRoomFor(qsizetype bytes) const {
  return bytes_ == 0 || bytes_ + bytes <= limits_.bytes;
}

bool TLineQueue::Quiet(const TLane& lane, qsizetype bytes) const {
  return lane.bytes + bytes <= limits_.quietBytes;
}

bool TLineQueue::MustWait(const TLane& lane, qsizetype bytes) {
  if (Quiet(lane, bytes)) return false;
  // Full from the first post that finds no room (or finds the first waiter without room,
  // so that a large post is never passed over for good) until the consumer has taken the
  // queue down to half. Until then a post that fits goes in even while others wait: they
  // are already being woken, and making it wait behind them would cost a thread switch
  // for every post as long as the flood lasts.
  if (!HasRoomFor(bytes) || (firstWaiter_ != nullptr && !HasRoomFor(firstWaiter_->bytes))) {
    full_ = true;
  }
  return full_;
}

void TLineQueue::WakeFirstWaiterIfRoom() {
  if (firstWaiter_ != nullptr && HasRoomFor(firstWaiter_->bytes)) firstWaiter_->wake.notify_one();
}

void TLineQueue::Unlink(TWaiter& waiter) {
  (waiter.previous != nullptr ? waiter.previous->next : firstWaiter_) = waiter.next;
  (waiter.next != nullptr ? waiter.next->previous : lastWaiter_) = waiter.previous;
}

qsizetype TLineQueue::BytesFor(qsizetype bytes) { return bytes + 1; }

bool TLineQueue::WaitForRoom(std::unique_lock<std::mutex>& lock, TSender sender, qsizetype bytes) {
  if (closed_) return false;
  // Stays put while its poster waits: only senders with no batches and no waiter are let go.
  TLane& lane = lanes_[sender];
  if (!MustWait(lane, bytes)) return true;
  // Behind everyone already waiting, so that a large post is not passed over forever.
  TWaiter self(bytes);
  self.previous = lastWaiter_;
  (lastWaiter_ != nullptr ? lastWaiter_->next : firstWaiter_) = &self;
  lastWaiter_ = &self;
  lane.waiter = &self;
  ++waiting_;
  self.wake.wait(lock, [&] {
    return closed_ || Quiet(lane, bytes) || (firstWaiter_ == &self && HasRoomFor(bytes));
  });
  --waiting_;
  if (closed_) return false;  // Close has already let go of the line of waiters and the lanes
  lane.waiter = nullptr;
  Unlink(self);
  return true;
}

void TLineQueue::Append(TSender sender, std::string lines, qsizetype count, qsizetype bytes,
                        bool& wakeConsumer) {
  TLane& lane = lanes_[sender];
  if (lane.batches.empty()) {
    (bytes <= limits_.quietBytes ? ahead_ : turns_).push_back(sender);
    lane.batches.push_back({std::move(lines), count});
  } else if (TBatch& last = lane.batches.back();
             last.lines + count > limits_.batchLines ||
             static_cast<qsizetype>(last.text.size() + 1 + lines.size()) > limits_.batchBytes) {
    lane.batches.push_back({std::move(lines), count});
  } else {
    // Joined as they come, so that the consumer only has to show them.
    last.text += kSeparator;
    last.text += lines;
    last.lines += count;
  }
  lane.bytes += bytes;
  if (!consumerAwake_) consumerAwake_ = wakeConsumer = true;
}

bool TLineQueue::Post(TSender sender, std::string lines, bool& wakeConsumer) {
  wakeConsumer = false;
  const qsizetype bytes = BytesOf(lines);
  const qsizetype count = LinesIn(lines);
  // One hold of the lock from the wait to the queue, so that posts go in in the order
  // they were let in.
  // A poster that waited for memory here would hold the lock that the consumer, which
  // frees memory, needs: it fails instead, as anywhere memory is short.
  const TMemoryWait::TNoWaitHere noWait;
  std::unique_lock lock(mutex_);
  if (!WaitForRoom(lock, sender, bytes)) return false;
  bytes_ += bytes;
  Append(sender, std::move(lines), count, bytes, wakeConsumer);
  WakeFirstWaiterIfRoom();  // the next in line may fit as well
  return true;
}

bool TLineQueue::Reserve(TSender sender, qsizetype bytes) {
  const TMemoryWait::TNoWaitHere noWait;  // as in Post
  std::unique_lock lock(mutex_);
  if (!WaitForRoom(lock, sender, bytes)) return false;
  bytes_ += bytes;
  WakeFirstWaiterIfRoom();  // the next in line may fit as well
  return true;
}

bool TLineQueue::Fill(TSender sender, std::string lines, qsizetype reserved, bool& wakeConsumer) {
  wakeConsumer = false;
  const qsizetype bytes = BytesOf(lines);
  const qsizetype count = LinesIn(lines);
  const TMemoryWait::TNoWaitHere noWait;  // as in Post
  std::lock_guard lock(mutex_);
  if (closed_) return false;   // Close has let the reservation go with everything else
  bytes_ += bytes - reserved;  // nothing, when the reservation was measured right
  Append(sender, std::move(lines), count, bytes, wakeConsumer);
  return true;
}

void TLineQueue::Unreserve(TSender sender, qsizetype reserved) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  bytes_ -= reserved;
  if (const auto lane = lanes_.find(sender);
      lane != lanes_.end() && lane->second.batches.empty() && lane->second.waiter == nullptr) {
    lanes_.erase(lane);
  }
  WakeFirstWaiterIfRoom();
}

std::deque<TLineQueue::TSender>& TLineQueue::NextLine(bool& ahead) {
  ahead = !ahead_.empty() && (aheadBytes_ < limits_.batchBytes || turns_.empty());
  return ahead || turns_.empty() ? ahead_ : turns_;
}

TLineQueue::TTaken TLineQueue::Take(std::string& batch) {
  // Let go of after the queue is released, so that the consumer frees nothing while it
  // holds the queue.
  const std::string shown = std::move(batch);
  std::vector<std::string> joined;
  batch.clear();
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock) return TTaken::kBusy;
  if (ahead_.empty() && turns_.empty()) {
    consumerAwake_ = false;
    return TTaken::kNone;
  }
  // Batches of senders in turn, joined while they fit in one: a flood of many senders'
  // short lines costs the window as few appends as one sender's.
  qsizetype lines = 0;
  while (!ahead_.empty() || !turns_.empty()) {
    bool ahead = false;
    std::deque<TSender>& line = NextLine(ahead);
    const TSender sender = line.front();
    const auto found = lanes_.find(sender);
    TLane& lane = found->second;
    TBatch& next = lane.batches.front();
    if (lines > 0 &&
        (lines + next.lines > limits_.batchLines ||
         static_cast<qsizetype>(batch.size() + 1 + next.text.size()) > limits_.batchBytes)) {
      break;
    }
    line.pop_front();
    const qsizetype bytes = BytesOf(next.text);
    if (lines == 0) {  // an empty line is a line, and a batch of one
      batch = std::move(next.text);
    } else {
      batch += kSeparator;
      batch += next.text;
      joined.push_back(std::move(next.text));
    }
    lines += next.lines;
    lane.batches.pop_front();
    bytes_ -= bytes;
    lane.bytes -= bytes;
    aheadBytes_ = ahead ? aheadBytes_ + bytes : 0;
    if (!lane.batches.empty()) {
      // The rest of its lines: ahead again if they are few, else at the end of the turns.
      (lane.bytes <= limits_.quietBytes ? ahead_ : turns_).push_back(sender);
    }
    if (lane.waiter != nullptr) {
      if (Quiet(lane, lane.waiter->bytes)) lane.waiter->wake.notify_one();
    } else if (lane.batches.empty()) {
      lanes_.erase(found);
    }
  }
  // Waiting producers go in once the queue is down to half, all in a row, rather than
  // one producer a batch: waking a thread for every batch would cost more than the batch.
  if (bytes_ <= limits_.bytes / 2) {
    full_ = false;
    WakeFirstWaiterIfRoom();
  }
  return TTaken::kBatch;
}

void TLineQueue::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (TWaiter* waiter = firstWaiter_; waiter != nullptr; waiter = waiter->next) {
    waiter->wake.notify_one();
  }
  firstWaiter_ = lastWaiter_ = nullptr;
  lanes_.clear();
  ahead_.clear();
  turns_.clear();
  aheadBytes_ = 0;
  bytes_ = 0;
}

int TLineQueue::Waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}
