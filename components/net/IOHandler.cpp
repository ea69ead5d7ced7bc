#include "net/IOHandler.h"

#include <algorithm>
#include <semaphore>
#include <thread>
#include <vector>

#include "net/SocketError.h"

namespace {

// Turns at copying long texts into memory: one thread a core at a time, the others wait
// asleep. Sixty connections whose long texts are all in at once would otherwise write them
// into fresh memory at once, and the process's memory map would be locked by one after
// the other for tens of milliseconds in all: the window's thread, which needs that lock
// whenever it takes memory, waited behind them. A turn is held only for a copy of bytes
// already there, never while waiting for them.
class TCopyTurn {
 public:
  TCopyTurn() { Turns().acquire(); }
  ~TCopyTurn() { Turns().release(); }
  TCopyTurn(const TCopyTurn&) = delete;
  TCopyTurn& operator=(const TCopyTurn&) = delete;

 private:
  static std::counting_semaphore<>& Turns() {
    static std::counting_semaphore<> turns(std::max(1U, std::thread::hardware_concurrency()));
    return turns;
  }
};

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
  if (count <= kRecvBufferSize) {
    // A short text waits whole in the input buffer, which is there anyway.
    while (inputBuffer_.Size() < count) Fill();
    const std::size_t at = destination.size();
    destination.resize(at + count);
    inputBuffer_.Extract(destination.data() + at, count);
    return;
  }
  // Until every byte of a long text is in hand, the bytes are kept in pieces, each
  // allocated once its first bytes have come: a peer that announces much and sends
  // little costs what it sent. Within a piece, bytes are read from the stream straight
  // into it.
  std::vector<std::unique_ptr<std::uint8_t[]>> pieces;
  std::size_t got = 0;
  while (got < count) {
    const std::size_t missing = count - got;
    const std::size_t inPiece = got % kPieceSize;
    if (inputBuffer_.Size() == 0 && (inPiece == 0 || missing < kRecvBufferSize)) {
      // At the start of a piece this waits for its first bytes; near the end of the text,
      // one fill may bring the messages after it too.
      Fill();
      continue;
    }
    if (inPiece == 0) {
      pieces.push_back(
          std::make_unique_for_overwrite<std::uint8_t[]>(std::min(kPieceSize, missing)));
    }
    std::uint8_t* room = pieces.back().get() + inPiece;
    const std::size_t wanted = std::min(kPieceSize - inPiece, missing);
    if (inputBuffer_.Size() != 0) {
      const std::size_t taken = std::min(wanted, inputBuffer_.Size());
      const TCopyTurn turn;
      inputBuffer_.Extract(room, taken);
      got += taken;
    } else {
      stream_->WaitReadable();  // without a turn: a stalled peer holds up no one
      const TCopyTurn turn;
      got += Receive(room, wanted);
    }
  }
  const TCopyTurn turn;
  destination.reserve(destination.size() + count);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    destination.append(reinterpret_cast<const char*>(pieces[i].get()),
                       std::min(kPieceSize, count - i * kPieceSize));
    pieces[i].reset();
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
