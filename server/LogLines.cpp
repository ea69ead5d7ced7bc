/*
 * Feeds texts to the log through a bounded hand-over. PostTexts sizes the lines first, then passes
 * a callback that writes them, taking a turn when they are long. Shutdown ends both waits before
 * stopping the listener.
 */
#include "server/LogLines.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

namespace Server {

// hardware_concurrency() may return 0, so max keeps one turn; 8 cores give 7.
TLogLines::TLogLines(TLineHandOver::TSink sink, const std::unique_ptr<TIdTCPServer>& listener)
    : handOver_(kLogHandOverLimits, std::move(sink)),
      // All cores but one at once: the window's thread keeps one to itself.
      turns_(std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1)),
      listener_(listener) {}

bool TLogLines::Post(TLineQueue::TSender connection, std::string_view utf8) {
  return handOver_.Post(connection, std::string(utf8));
}

bool TLogLines::PostTexts(TLineQueue::TSender connection, TTextPieces texts) {
  // Also keeps Count() - 1 below from wrapping and front() from reading an empty span.
  if (texts.Count() == 0) return true;
  std::size_t bytes = texts.Count() - 1;  // the separators
  for (const std::string_view piece : texts.pieces) bytes += piece.size();
  const auto write = [&texts](std::string& lines) {
    if (texts.ends.empty()) {  // one piece a text
      lines += texts.pieces.front();
      for (const std::string_view text : texts.pieces.subspan(1)) {
        lines += TLineQueue::kSeparator;
        lines += text;
      }
      return;
    }
    for (std::size_t i = 0; i < texts.Count(); ++i) {
      if (i != 0) lines += TLineQueue::kSeparator;
      for (const std::string_view piece : texts.Text(i)) lines += piece;
    }
  };
  const bool heavy = bytes > kLightBytes;
  // The callback captures locals by reference, so it must run before Post returns.
  return handOver_.Post(connection, static_cast<qsizetype>(bytes), [&] {
    std::optional<TWorkTurns::TTurn> turn;
    // Shutting down, the hand-over is closed and drops whatever comes.
    if (heavy && !turn.emplace(turns_)) return std::string();
    std::string lines;
    lines.reserve(bytes);
    write(lines);
    return lines;
  });
}

void TLogLines::Shutdown() {
  // Close precedes Stop: a refused turn yields an empty string, which must meet a closed
  // hand-over.
  handOver_.Close();
  turns_.Stop();
  if (listener_) listener_->SetActive(false);
}

}  // namespace Server
