#include "server/LogLines.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "common/Utf8.h"
#include "server/LogText.h"

namespace Server {

TLogLines::TLogLines(TLineHandOver::TSink sink, const std::unique_ptr<TIdTCPServer>& listener)
    : handOver_(kLogHandOverLimits, std::move(sink)),
      // All cores but one at once: the window's thread keeps one to itself.
      turns_(std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1)),
      listener_(listener) {}

bool TLogLines::Post(std::string_view utf8) {
  QString line(static_cast<qsizetype>(Utf16Length(utf8)), Qt::Uninitialized);
  WriteUtf16(reinterpret_cast<char16_t*>(line.data()), utf8);
  return handOver_.Post(std::move(line));
}

bool TLogLines::PostVisible(std::span<const std::string_view> texts) {
  // Stand-ins can make a text several times longer than it came: its room is taken by
  // its length as shown before it is built, so that a thread waiting for room holds the
  // text only as it came.
  std::size_t bytes = 0;
  for (const std::string_view text : texts) bytes += text.size();
  // Texts of no more than a batch are measured and built at once: that costs less than
  // waiting for a turn, and a flood of short messages keeps every core busy.
  const bool heavy = bytes > kLightBytes;
  qsizetype units = static_cast<qsizetype>(texts.size()) - 1;
  {
    std::optional<TWorkTurns::TTurn> turn;
    if (heavy && !turn.emplace(turns_)) return false;  // shutting down
    for (const std::string_view text : texts) {
      units += static_cast<qsizetype>(VisibleLogTextUtf16Length(text));
    }
  }
  return handOver_.Post(units, [&] {
    std::optional<TWorkTurns::TTurn> turn;
    // Shutting down, the hand-over is closed and drops whatever comes.
    if (heavy && !turn.emplace(turns_)) return QString();
    // Written in place at the length measured, with no copy on the way.
    QString lines(units, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(lines.data());
    for (const std::string_view& text : texts) {
      if (&text != &texts.front()) *out++ = u'\n';
      out = WriteVisibleLogTextUtf16(out, text);
    }
    if (out != reinterpret_cast<const char16_t*>(lines.constData()) + units) {
      throw std::logic_error("a log text was not as long as measured");
    }
    return lines;
  });
}

void TLogLines::Shutdown() {
  handOver_.Close();
  turns_.Stop();
  if (listener_) listener_->SetActive(false);
}

}  // namespace Server
