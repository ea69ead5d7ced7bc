#include "net/SocketStream.h"

#include <asio/error.hpp>
#include <asio/write.hpp>

#include "net/SocketError.h"

TIdSocketStream::~TIdSocketStream() {
  // A connection shut down by a stopping server is reset as it closes. Without this, a
  // peer still sending meets a closed receive window and stalls for as long as the
  // system keeps the orphaned socket, never learning that the server has gone. Set
  // here, on the last user of the socket, since the option may not change under a
  // read; and closed explicitly, since the socket's destructor would drop the option.
  asio::error_code ignored;
  if (shutDown_) socket_.set_option(asio::socket_base::linger(true, 0), ignored);
  Close();
}

std::size_t TIdSocketStream::ReadSome(std::uint8_t* destination, std::size_t capacity) {
  asio::error_code error;
  const std::size_t received = socket_.read_some(asio::buffer(destination, capacity), error);
  if (error == asio::error::eof) return 0;
  if (error) throw TIdSocketError(error);
  return received;
}

void TIdSocketStream::WaitReadable() {
  asio::error_code error;
  socket_.wait(asio::ip::tcp::socket::wait_read, error);
  if (error) throw TIdSocketError(error);
}

void TIdSocketStream::WriteAll(const std::uint8_t* data, std::size_t size) {
  // Asio sends with MSG_NOSIGNAL, so a peer that has gone gives an error, not SIGPIPE.
  asio::error_code error;
  asio::write(socket_, asio::buffer(data, size), error);
  if (error) throw TIdSocketError(error);
}

bool TIdSocketStream::PeerHasClosed() noexcept {
  asio::error_code error;
  socket_.non_blocking(true, error);
  if (error) return true;
  std::uint8_t byte;
  const std::size_t peeked =
      socket_.receive(asio::buffer(&byte, 1), asio::socket_base::message_peek, error);
  asio::error_code ignored;
  socket_.non_blocking(false, ignored);
  if (error == asio::error::would_block) return false;
  return error || peeked == 0;
}

void TIdSocketStream::Shutdown() noexcept {
  asio::error_code ignored;
  shutDown_ = true;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
}

void TIdSocketStream::Close() noexcept {
  asio::error_code ignored;
  socket_.close(ignored);
}
