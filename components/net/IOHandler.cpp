/*
 * ReadSome empties the input buffer before it turns to the stream, which keeps bytes in order.
 * Stream reads pass through Receive, where a count of zero sets peerClosed_ for good. Bytes
 * buffered before that can still be read.
 */
#include "net/IOHandler.h"

#include <algorithm>

#include "net/SocketError.h"

TIdIOHandler::TIdIOHandler(std::unique_ptr<TIdByteStream> stream) : stream_(std::move(stream)) {}

std::size_t TIdIOHandler::Receive(std::uint8_t* destination, std::size_t capacity) {
  if (peerClosed_) throw TIdConnClosedGracefully();
  const std::size_t received = stream_->ReadSome(destination, capacity);
  if (received == 0) {
    peerClosed_ = true;
    throw TIdConnClosedGracefully();
  }
  return received;
}

void TIdIOHandler::FillInputBuffer() {
  // A full buffer would ask for 0 bytes, and a count of 0 is taken as the peer's close.
  const std::size_t room = kRecvBufferSize - inputBuffer_.Size();
  inputBuffer_.Commit(Receive(inputBuffer_.Prepare(room), room));
}

void TIdIOHandler::WaitReadable() {
  if (inputBuffer_.Size() == 0 && !peerClosed_) stream_->WaitReadable();
}

std::size_t TIdIOHandler::ReadSome(void* destination, std::size_t most) {
  auto* out = static_cast<std::uint8_t*>(destination);
  if (inputBuffer_.Size() == 0) return Receive(out, most);
  const std::size_t taken = std::min(most, inputBuffer_.Size());
  inputBuffer_.Extract(out, taken);
  return taken;
}

void TIdIOHandler::Write(const void* data, std::size_t size) {
  stream_->WriteAll(static_cast<const std::uint8_t*>(data), size);
}

bool TIdIOHandler::Connected() const noexcept { return !peerClosed_ && stream_->IsOpen(); }

bool TIdIOHandler::CheckConnected() noexcept {
  // Unread bytes put off the check, since the peer may have closed after sending them.
  if (Connected() && inputBuffer_.Size() == 0 && stream_->PeerHasClosed()) peerClosed_ = true;
  return Connected();
}
