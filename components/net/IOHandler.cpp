#include "net/IOHandler.h"

#include "net/SocketError.h"

TIdIOHandler::TIdIOHandler(std::unique_ptr<TIdByteStream> stream) : stream_(std::move(stream)) {}

void TIdIOHandler::ReadBytes(void* destination, std::size_t count) {
  while (inputBuffer_.Size() < count) {
    if (peerClosed_) throw TIdConnClosedGracefully();
    std::uint8_t* room = inputBuffer_.Prepare(kRecvBufferSize);
    const std::size_t received = stream_->ReadSome(room, kRecvBufferSize);
    if (received == 0) {
      peerClosed_ = true;
      throw TIdConnClosedGracefully();
    }
    inputBuffer_.Commit(received);
  }
  inputBuffer_.Extract(destination, count);
}

void TIdIOHandler::Write(const void* data, std::size_t size) {
  stream_->WriteAll(static_cast<const std::uint8_t*>(data), size);
}

bool TIdIOHandler::Connected() const noexcept { return !peerClosed_ && stream_->IsOpen(); }

bool TIdIOHandler::CheckConnected() noexcept {
  if (Connected() && inputBuffer_.Size() == 0 && stream_->PeerHasClosed()) peerClosed_ = true;
  return Connected();
}
