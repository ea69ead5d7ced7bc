#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/Buffer.h"
#include "net/ByteStream.h"

// Buffered reads and whole writes on one connection.
class TIdIOHandler {
 public:
  // Each fill of the input buffer takes what the stream has, up to this many bytes; the
  // buffer never holds more.
  static constexpr std::size_t kRecvBufferSize = 32768;

  explicit TIdIOHandler(std::unique_ptr<TIdByteStream> stream);

  // Waits for more bytes and adds them to the input buffer, which must have room (hold
  // less than kRecvBufferSize). Throws TIdConnClosedGracefully when the peer has closed,
  // TIdSocketError on other failures.
  void FillInputBuffer();
  // Waits until there is something to read (bytes, the end, or an error), consuming
  // nothing: a thread can wait for a slow peer before it takes a turn at copying.
  void WaitReadable();
  // Moves up to `most` bytes to `destination`: from the input buffer when it holds any,
  // else, waiting for them, straight from the stream. Throws as FillInputBuffer.
  std::size_t ReadSome(void* destination, std::size_t most);
  // Writes the whole sequence in one call; throws TIdSocketError when it cannot.
  void Write(const void* data, std::size_t size);

  TIdBuffer& InputBuffer() noexcept { return inputBuffer_; }
  // False once a read has found the peer's side closed, or the stream has been closed.
  bool Connected() const noexcept;
  // Looks at the connection now, without waiting or consuming: false when the peer has
  // already closed or reset it.
  bool CheckConnected() noexcept;

  void Shutdown() noexcept { stream_->Shutdown(); }
  void Close() noexcept { stream_->Close(); }

 private:
  // One read from the stream into `destination`; throws when the peer has closed.
  std::size_t Receive(std::uint8_t* destination, std::size_t capacity);

  std::unique_ptr<TIdByteStream> stream_;
  TIdBuffer inputBuffer_;
  bool peerClosed_ = false;
};
