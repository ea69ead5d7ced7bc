#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Bytes received from a peer and not yet consumed, oldest first.
class TIdBuffer {
 public:
  std::size_t Size() const noexcept { return tail_ - head_; }
  // Drops every byte held; bytes not yet received are not touched.
  void Clear() noexcept { head_ = tail_ = 0; }

  // Room for `count` more bytes at the end, made by moving the held bytes to the front
  // and, only where that is not enough, by growing the storage to exactly what is asked;
  // Commit says how many were written.
  std::uint8_t* Prepare(std::size_t count);
  void Commit(std::size_t written) noexcept { tail_ += written; }
  // Moves the oldest `count` bytes (count <= Size()) out into `destination`.
  void Extract(void* destination, std::size_t count) noexcept;
  // The bytes held, oldest first, to read in place.
  const std::uint8_t* Data() const noexcept { return storage_.get() + head_; }
  // Drops the oldest `count` bytes (count <= Size()). They stay where they are, readable
  // through what Data returned before, until the next Prepare.
  void Consume(std::size_t count) noexcept { head_ += count; }

 private:
  std::unique_ptr<std::uint8_t[]> storage_;
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
};
