/*
 * Adapts a blocking Asio socket to the byte stream interface, so that TIdIOHandler can work
 * without knowing about sockets.
 */
#pragma once

#include <atomic>

#include <asio/ip/tcp.hpp>

#include "net/ByteStream.h"

// A connected TCP socket as a byte stream.
class TIdSocketStream final : public TIdByteStream {
 public:
  explicit TIdSocketStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
  ~TIdSocketStream() override;

  std::size_t ReadSome(std::uint8_t* destination, std::size_t capacity) override;
  void WaitReadable() override;
  void WriteAll(const std::uint8_t* data, std::size_t size) override;
  void Shutdown() noexcept override;
  void Close() noexcept override;
  bool IsOpen() const noexcept override { return socket_.is_open(); }
  bool PeerHasClosed() noexcept override;

 private:
  asio::ip::tcp::socket socket_;
  // Set by Shutdown and read by the destructor, which then resets the connection instead of
  // closing it normally.
  std::atomic<bool> shutDown_ = false;
};
