#pragma once

#include <memory>
#include <string_view>

#include "common/TextPieces.h"
#include "handover/LineHandOver.h"
#include "handover/LineQueue.h"
#include "net/TCPServer.h"
#include "net/WorkTurns.h"

namespace Server {

// What the log's hand-over holds: 16 MiB of lines on their way, as they came, so that a
// flood makes its senders wait long before memory runs short, handed to the log in
// batches of at most 4096 lines or 64 KiB (or one line, when longer), so that the window
// answers input between batches.
// A connection that sends a few commands now and then has them shown at once, however long
// the lines other connections have waiting: a connection with at most 4 KiB of lines on
// their way never waits for room, and its lines go ahead of the others' turns.
inline constexpr TLineQueue::TLimits kLogHandOverLimits{
    .bytes = 16 * 1024 * 1024, .batchLines = 4096, .batchBytes = 64 * 1024, .quietBytes = 4 * 1024};

// The lines on their way from the connection threads to the log, and the one order in
// which they and the listener stop: the hand-over is closed first, which releases every
// connection thread waiting in it for room, and only then is the listener stopped, which
// shuts every connection down and joins its thread. The other way round, the GUI thread
// would wait for a connection thread that waits for the GUI thread.
class TLogLines {
 public:
  // `listener` is the one whose connection threads post here; it may be set later.
  TLogLines(TLineHandOver::TSink sink, const std::unique_ptr<TIdTCPServer>& listener);
  ~TLogLines() { Shutdown(); }
  TLogLines(const TLogLines&) = delete;
  TLogLines& operator=(const TLogLines&) = delete;

  // Any thread but the GUI thread (there it throws std::logic_error): as TLineHandOver.
  // `utf8` is valid UTF-8, decoded exactly: a U+FEFF at its start is a character like any
  // other, not a byte-order mark to drop.
  // `connection` is who posts: each connection's lines stay in order, and connections take
  // turns.
  bool Post(TLineQueue::TSender connection, std::string_view utf8);
  // `texts` (valid UTF-8), each on a line of its own, together; the log shows them as
  // VisibleLogText does. The lines are written once, straight from the pieces.
  bool PostTexts(TLineQueue::TSender connection, TTextPieces texts);
  // GUI thread: while the log cannot keep more, no more lines reach it and the threads
  // posting wait once the hand-over is full.
  void Pause() { handOver_.Pause(); }
  void Resume() { handOver_.Resume(); }
  // Connection threads waiting for room now.
  int Waiting() const { return handOver_.Waiting(); }
  // The turns at writing long texts, for the connection threads as they read them too.
  TWorkTurns& WriteTurns() { return turns_; }

  // GUI thread. Drops every line from now on, then stops the listener; once it returns,
  // no connection thread is left. Doing it again does nothing more.
  void Shutdown();

 private:
  TLineHandOver handOver_;
  // Writing a long message's lines: the one heavy copy of its bytes on their way, taken in
  // turns for texts of more than kLightBytes in all, so that however many connections
  // have long messages in at once, a core is left to the window's thread.
  static constexpr std::size_t kLightBytes = kLogHandOverLimits.batchBytes;
  TWorkTurns turns_;
  const std::unique_ptr<TIdTCPServer>& listener_;
};

}  // namespace Server
