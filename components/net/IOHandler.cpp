#include "net/IOHandler.h"

#include <algorithm>

#include "net/SocketError.h"

namespace {

// Room in `text` for `size` bytes, on the way to `end`: the capacity at most doubles at a
// time, so growing costs little, and never passes `end`, which std::string's own growth
// would.
void Reserve(std::string& text, std::size_t size, std::size_t end) {
  if (size <= text.capacity()) return;
  std::string grown;
  grown.reserve(std::min(end, std::max(size, 2 * text.capacity())));
  grown.append(text);
  text.swap(grown);
}

}  // namespace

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

void TIdIOHandler::Fill() {
  const std::size_t room = kRecvBufferSize - inputBuffer_.Size();
  inputBuffer_.Commit(Receive(inputBuffer_.Prepare(room), room));
}

void TIdIOHandler::ReadBytes(void* destination, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(destination);
  if (count <= kRecvBufferSize) {
    // Nothing is consumed unless all of it has arrived.
    while (inputBuffer_.Size() < count) Fill();
    inputBuffer_.Extract(out, count);
    return;
  }
  const std::size_t held = inputBuffer_.Size();
  inputBuffer_.Extract(out, held);
  for (std::size_t done = held; done < count;) done += Receive(out + done, count - done);
}

void TIdIOHandler::ReadBytes(std::string& destination, std::size_t count) {
  // The text's storage grows only when bytes are in hand (in the input buffer), so a
  // count that announces much costs nothing until the bytes come. Bytes that fit in the
  // room the text already has are read straight into it.
  const std::size_t end = destination.size() + count;
  while (destination.size() < end) {
    const std::size_t at = destination.size();
    const std::size_t missing = end - at;
    const std::size_t room = std::min(destination.capacity() - at, kRecvBufferSize);
    if (inputBuffer_.Size() != 0) {
      const std::size_t taken = std::min(missing, inputBuffer_.Size());
      Reserve(destination, at + taken, end);
      destination.resize(at + taken);
      inputBuffer_.Extract(destination.data() + at, taken);
    } else if (missing < kRecvBufferSize || room == 0) {
      Fill();  // near the end of the text, one fill may bring the messages after it too
    } else {
      destination.resize(at + room);
      const std::size_t received =
          Receive(reinterpret_cast<std::uint8_t*>(destination.data()) + at, room);
      destination.resize(at + received);
    }
  }
}

void TIdIOHandler::Write(const void* data, std::size_t size) {
  stream_->WriteAll(static_cast<const std::uint8_t*>(data), size);
}

bool TIdIOHandler::Connected() const noexcept { return !peerClosed_ && stream_->IsOpen(); }

bool TIdIOHandler::CheckConnected() noexcept {
  if (Connected() && inputBuffer_.Size() == 0 && stream_->PeerHasClosed()) peerClosed_ = true;
  return Connected();
}
