#include "handover/LineQueue.h"

#include <algorithm>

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

bool TLineQueue::MustWait(qsizetype bytes) {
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

qsizetype TLineQueue::BytesFor(qsizetype bytes) { return bytes + 1; }

bool TLineQueue::WaitForRoom(std::unique_lock<std::mutex>& lock, qsizetype bytes) {
  if (!closed_ && MustWait(bytes)) {
    // Behind everyone already waiting, so that a large post is not passed over forever.
    TWaiter self(bytes);
    (lastWaiter_ != nullptr ? lastWaiter_->next : firstWaiter_) = &self;
    lastWaiter_ = &self;
    ++waiting_;
    self.wake.wait(lock, [&] { return closed_ || (firstWaiter_ == &self && HasRoomFor(bytes)); });
    --waiting_;
    if (!closed_) {  // Close has already emptied the line of waiters
      firstWaiter_ = self.next;
      if (firstWaiter_ == nullptr) lastWaiter_ = nullptr;
    }
  }
  return !closed_;
}

void TLineQueue::Append(std::string lines, qsizetype count, bool& wakeConsumer) {
  if (Empty() || batches_.back().lines + count > limits_.batchLines ||
      static_cast<qsizetype>(batches_.back().text.size() + 1 + lines.size()) > limits_.batchBytes) {
    if (taken_ != 0 && batches_.size() == batches_.capacity()) {
      // The batches taken make room, instead of a larger array.
      batches_.erase(batches_.begin(), batches_.begin() + static_cast<std::ptrdiff_t>(taken_));
      taken_ = 0;
    }
    batches_.push_back({std::move(lines), count});
  } else {
    // Joined as they come, so that the consumer only has to show them.
    TBatch& batch = batches_.back();
    batch.text += kSeparator;
    batch.text += lines;
    batch.lines += count;
  }
  if (!consumerAwake_) consumerAwake_ = wakeConsumer = true;
}

bool TLineQueue::Post(std::string lines, bool& wakeConsumer) {
  wakeConsumer = false;
  const qsizetype bytes = BytesOf(lines);
  const qsizetype count = LinesIn(lines);
  // One hold of the lock from the wait to the queue, so that posts go in in the order
  // they were let in.
  std::unique_lock lock(mutex_);
  if (!WaitForRoom(lock, bytes)) return false;
  bytes_ += bytes;
  Append(std::move(lines), count, wakeConsumer);
  WakeFirstWaiterIfRoom();  // the next in line may fit as well
  return true;
}

bool TLineQueue::Reserve(qsizetype bytes) {
  std::unique_lock lock(mutex_);
  if (!WaitForRoom(lock, bytes)) return false;
  bytes_ += bytes;
  WakeFirstWaiterIfRoom();  // the next in line may fit as well
  return true;
}

bool TLineQueue::Fill(std::string lines, qsizetype reserved, bool& wakeConsumer) {
  wakeConsumer = false;
  const qsizetype bytes = BytesOf(lines);
  const qsizetype count = LinesIn(lines);
  std::lock_guard lock(mutex_);
  if (closed_) return false;   // Close has let the reservation go with everything else
  bytes_ += bytes - reserved;  // nothing, when the reservation was measured right
  Append(std::move(lines), count, wakeConsumer);
  return true;
}

void TLineQueue::Unreserve(qsizetype reserved) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  bytes_ -= reserved;
  WakeFirstWaiterIfRoom();
}

TLineQueue::TTaken TLineQueue::Take(std::string& batch) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock) return TTaken::kBusy;
  if (Empty()) {
    batches_.clear();  // keeps its storage
    taken_ = 0;
    consumerAwake_ = false;
    return TTaken::kNone;
  }
  std::swap(batch, batches_[taken_++].text);
  bytes_ -= BytesOf(batch);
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
  batches_.clear();
  taken_ = 0;
  bytes_ = 0;
  for (TWaiter* waiter = firstWaiter_; waiter != nullptr; waiter = waiter->next) {
    waiter->wake.notify_one();
  }
  firstWaiter_ = lastWaiter_ = nullptr;
}

int TLineQueue::Waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}
