#pragma once

#include <cstddef>
#include <cstdint>

// The transport under an I/O handler: a TCP socket in the programs, a scripted
// stream in tests. Failures are thrown as TIdSocketError.
class TIdByteStream {
 public:
  virtual ~TIdByteStream() = default;
  // Waits for at least one byte and returns how many were stored (at most `capacity`);
  // 0 means the peer has closed its side.
  virtual std::size_t ReadSome(std::uint8_t* destination, std::size_t capacity) = 0;
  // Waits until ReadSome has something to return (bytes, the end, or an error), without
  // consuming it. A stream whose ReadSome never waits has nothing to wait for.
  virtual void WaitReadable() {}
  // Writes every byte or throws.
  virtual void WriteAll(const std::uint8_t* data, std::size_t size) = 0;
  // Wakes any thread blocked in ReadSome; safe to call from another thread.
  virtual void Shutdown() noexcept = 0;
  virtual void Close() noexcept = 0;
  virtual bool IsOpen() const noexcept = 0;
  // Answers at once, without consuming anything: true when the peer has closed or
  // reset the connection.
  virtual bool PeerHasClosed() noexcept = 0;
};
