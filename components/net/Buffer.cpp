#include "net/Buffer.h"

#include <cstring>

std::uint8_t* TIdBuffer::Prepare(std::size_t count) {
  if (head_ == tail_) head_ = tail_ = 0;
  if (capacity_ - tail_ < count) {
    const std::size_t held = Size();
    if (capacity_ - held >= count) {
      // Enough room once the consumed bytes at the front are dropped.
      std::memmove(storage_.get(), storage_.get() + head_, held);
    } else {
      // Never more than asked for: what a buffer holds is what has arrived.
      auto storage = std::make_unique_for_overwrite<std::uint8_t[]>(held + count);
      if (held != 0) std::memcpy(storage.get(), storage_.get() + head_, held);
      storage_ = std::move(storage);
      capacity_ = held + count;
    }
    head_ = 0;
    tail_ = held;
  }
  return storage_.get() + tail_;
}

void TIdBuffer::Extract(void* destination, std::size_t count) noexcept {
  if (count == 0) return;
  std::memcpy(destination, storage_.get() + head_, count);
  head_ += count;
}
