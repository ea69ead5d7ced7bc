/*
 * Plays fixed bytes through the stream interface, so reads split at chosen points without a
 * socket. One offset tracks the reads and decides when the peer counts as closed. Writes don't
 * affect it.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <vector>

#include "net/ByteStream.h"
#include "net/SocketError.h"

// A peer scripted in advance: hands out `bytes` in pieces of the given sizes (the last
// size repeats), then reports the peer's close, or a reset when `resetAtEnd` is set.
class TScriptedStream final : public TIdByteStream {
 public:
  TScriptedStream(std::vector<std::uint8_t> bytes, std::vector<std::size_t> pieces,
                  bool resetAtEnd = false)
      : bytes_(std::move(bytes)), pieces_(std::move(pieces)), resetAtEnd_(resetAtEnd) {}

  std::size_t ReadSome(std::uint8_t* destination, std::size_t capacity) override {
    if (offset_ == bytes_.size()) {
      if (resetAtEnd_) throw TIdSocketError(std::make_error_code(std::errc::connection_reset));
      return 0;
    }
    // Sizes {4, 2} give 4, 2, 2 and so on; the empty case comes first because size() - 1 would
    // wrap.
    std::size_t piece =
        pieces_.empty() ? bytes_.size() : pieces_[std::min(next_, pieces_.size() - 1)];
    ++next_;
    // A size of 0 becomes 1, as returning 0 means the close. Size 4 cut to capacity 3 isn't
    // resumed: the next read uses the next size.
    piece = std::min({std::max<std::size_t>(piece, 1), capacity, bytes_.size() - offset_});
    std::memcpy(destination, bytes_.data() + offset_, piece);
    offset_ += piece;
    return piece;
  }
  void WriteAll(const std::uint8_t* data, std::size_t size) override {
    written_.insert(written_.end(), data, data + size);
  }
  void Shutdown() noexcept override {}
  void Close() noexcept override { open_ = false; }
  bool IsOpen() const noexcept override { return open_; }
  // True once the last byte is handed out, before any read reports the end.
  bool PeerHasClosed() noexcept override { return offset_ == bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<std::size_t> pieces_;
  bool resetAtEnd_;
  std::size_t offset_ = 0;
  std::size_t next_ = 0;
  bool open_ = true;
  std::vector<std::uint8_t> written_;
};
