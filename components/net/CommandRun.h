#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "common/CommandParser.h"
#include "common/TextPieces.h"
#include "net/IOHandler.h"
#include "net/WorkTurns.h"

// A connection's messages, a run at a time: every whole message already received, up to
// `most`, or when none is, the next one once it has all come. One read of the socket can
// bring hundreds of short messages; shown as one run, they cost the window one hand-over
// instead of hundreds. Throws TCommandFormatError for bytes that are no message, and
// what the connection throws when it ends first; TIdConnClosedGracefully too once `turns`
// are stopped, as the server closes.
class TCommandRun {
 public:
  // A message that comes over several reads is kept in pieces of at most this many bytes,
  // each allocated once its first bytes have come: a peer that announces much and sends
  // little costs what it sent.
  static constexpr std::size_t kPieceSize = 65536;

  // A long text is written into its memory in `turns`, a piece at a time.
  TCommandRun(TIdIOHandler& io, std::size_t most, TWorkTurns& turns);
  TCommandRun(const TCommandRun&) = delete;
  TCommandRun& operator=(const TCommandRun&) = delete;

  // Three texts a message, CommandName, ClientIP and Params, in the order they came; each
  // valid UTF-8. Whole messages are read where they were received, so they last only until
  // the connection is read again.
  TTextPieces Texts() const noexcept { return {pieces_, ends_}; }

 private:
  // The whole messages at the start of the input buffer, up to `most`; false when none.
  bool TakeWhole(TIdBuffer& buffer, std::size_t most);
  // One message, read as it comes.
  void ReadOne(TIdIOHandler& io, TWorkTurns& turns);
  // Room in the memory that keeps the message read as it comes, for a text with `wanted`
  // bytes still to come; returns how much there is, at `at_`.
  std::size_t Room(std::size_t wanted);
  // Copies a piece from the input buffer to that memory.
  void Keep(const TCommandParser::TPiece& piece, TWorkTurns& turns);
  // Adds a piece of the text being read; adjoining pieces become one.
  void Add(std::string_view bytes, bool last);

  std::vector<std::string_view> pieces_;
  std::vector<std::size_t> ends_;
  std::vector<std::unique_ptr<char[]>> kept_;
  char* at_ = nullptr;  // the free room in the last of kept_
  std::size_t free_ = 0;
};
