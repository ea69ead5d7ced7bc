#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "net/Buffer.h"
#include "net/ByteStream.h"

// Buffered reads and whole writes on one connection.
class TIdIOHandler {
 public:
  // Each fill of the input buffer takes what the stream has, up to this many bytes; the
  // buffer never holds more.
  static constexpr std::size_t kRecvBufferSize = 32768;
  // What a text on its way grows by at a time.
  static constexpr std::size_t kPieceSize = 65536;

  explicit TIdIOHandler(std::unique_ptr<TIdByteStream> stream);

  // Delivers exactly `count` bytes, waiting for them as long as it takes. Throws
  // TIdConnClosedGracefully when the peer closes first, TIdSocketError on other failures.
  void ReadBytes(void* destination, std::size_t count);
  // The same, appended to `destination`. Until all have come, the bytes are held in the
  // input buffer or, when there are more, in pieces of kPieceSize allocated as the bytes
  // arrive, never as `count` announces: a peer that announces much and sends little costs
  // little. On failure nothing is appended.
  void ReadBytes(std::string& destination, std::size_t count);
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
  // Adds what the stream has to the input buffer, up to kRecvBufferSize held in all.
  void Fill();

  std::unique_ptr<TIdByteStream> stream_;
  TIdBuffer inputBuffer_;
  bool peerClosed_ = false;
};
