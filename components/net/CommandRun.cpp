#include "net/CommandRun.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "net/SocketError.h"

namespace {

// A turn at writing a long text, or the end of the connection when the server closes.
class TWriteTurn {
 public:
  explicit TWriteTurn(TWorkTurns& turns) : turn_(turns) {
    if (!turn_) throw TIdConnClosedGracefully();
  }

 private:
  TWorkTurns::TTurn turn_;
};

bool IsLong(const TCommandParser::TPiece& piece) {
  return piece.bytes.size() + piece.more > TIdIOHandler::kRecvBufferSize;
}

}  // namespace

TCommandRun::TCommandRun(TIdIOHandler& io, std::size_t most, TWorkTurns& turns) {
  if (!TakeWhole(io.InputBuffer(), most)) ReadOne(io, turns);
}

void TCommandRun::Add(std::string_view bytes, bool last) {
  if (!bytes.empty()) {
    const std::size_t textStart = ends_.empty() ? 0 : ends_.back();
    if (pieces_.size() > textStart &&
        pieces_.back().data() + pieces_.back().size() == bytes.data()) {
      pieces_.back() = {pieces_.back().data(), pieces_.back().size() + bytes.size()};
    } else {
      pieces_.push_back(bytes);
    }
  }
  if (last) ends_.push_back(pieces_.size());
}

bool TCommandRun::TakeWhole(TIdBuffer& buffer, std::size_t most) {
  const std::string_view held(reinterpret_cast<const char*>(buffer.Data()), buffer.Size());
  std::size_t taken = 0;
  // Each text of a whole message comes in one piece: one piece a text, and no ends.
  TCommandParser parser;
  for (std::size_t messages = 0; messages < most; ++messages) {
    const std::size_t pieces = pieces_.size();
    const TCommandParser::TStep step =
        parser.Parse(held.substr(taken),
                     [this](const TCommandParser::TPiece& p) { pieces_.push_back(p.bytes); });
    if (step.result != TCommandParser::TResult::kWhole) {
      // Not all here, or no message: left to ReadOne, to wait for or to refuse.
      pieces_.resize(pieces);
      break;
    }
    taken += step.taken;
  }
  buffer.Consume(taken);  // the texts stay where they are until the next read
  return taken != 0;
}

std::size_t TCommandRun::Room(std::size_t wanted) {
  if (free_ == 0) {
    free_ = std::min(kPieceSize, wanted);
    kept_.push_back(std::make_unique_for_overwrite<char[]>(free_));
    at_ = kept_.back().get();
  }
  return free_;
}

void TCommandRun::Keep(const TCommandParser::TPiece& piece, TWorkTurns& turns) {
  std::optional<TWriteTurn> turn;
  if (IsLong(piece)) turn.emplace(turns);
  std::string_view rest = piece.bytes;
  while (!rest.empty()) {
    const std::size_t n = std::min(Room(rest.size() + piece.more), rest.size());
    std::memcpy(at_, rest.data(), n);
    Add({at_, n}, false);
    at_ += n;
    free_ -= n;
    rest.remove_prefix(n);
  }
  if (piece.more == 0) Add({}, true);
}

void TCommandRun::ReadOne(TIdIOHandler& io, TWorkTurns& turns) {
  TIdBuffer& buffer = io.InputBuffer();
  TCommandParser parser;
  TCommandParser::TStep step{TCommandParser::TResult::kMore, 0};
  while (step.result == TCommandParser::TResult::kMore) {
    if (buffer.Size() == 0 && parser.InText() && parser.Wanted() >= TIdIOHandler::kRecvBufferSize) {
      // A long text: read from the stream straight into the memory that keeps it, in a
      // turn, which is taken only once there is something to read: a stalled peer holds
      // up no one.
      io.WaitReadable();
      const TWriteTurn turn(turns);
      const std::size_t room = std::min(Room(parser.Wanted()), parser.Wanted());
      char* const into = at_;
      const std::size_t got = io.ReadSome(into, room);
      at_ += got;
      free_ -= got;
      step = parser.Parse({into, got},
                          [this](const TCommandParser::TPiece& p) { Add(p.bytes, p.more == 0); });
      continue;
    }
    if (buffer.Size() == 0) io.FillInputBuffer();
    step = parser.Parse({reinterpret_cast<const char*>(buffer.Data()), buffer.Size()},
                        [&](const TCommandParser::TPiece& p) { Keep(p, turns); });
    buffer.Consume(step.taken);
  }
  if (step.result == TCommandParser::TResult::kMalformed) parser.ThrowMalformed();
}
