#include "logview/LayoutCache.h"

#include <algorithm>
#include <functional>
#include <vector>

#include <QFontMetricsF>
#include <QtMath>

TLayoutCache::TLayoutCache(const TLogDocument& document) : store_(document.Store()) {
  connect(&document, &TLogDocument::linesAppended, this,
          [this](const TLogDocument::TAppended& change) {
            // Appended lines change no line laid out but the empty one that took the first.
            if (!change.onNewLine) LinesReplaced(0, 0, 0);
          });
  connect(&document, &TLogDocument::textReplaced, this,
          [this](const TLogDocument::TReplaced& change) {
            LinesReplaced(change.from.line, change.removedEnd.line, change.insertedEnd.line);
          });
}

bool TLayoutCache::SetFont(const QFont& font) {
  const QFontMetricsF metrics(font);
  const int rowHeight = std::max(1, qCeil(metrics.lineSpacing()));
  if (font == style_.font && rowHeight == style_.rowHeight) return false;
  style_.font = font;
  style_.rowHeight = rowHeight;
  style_.ascent = metrics.ascent();
  lines_.clear();
  return true;
}

bool TLayoutCache::SetWidth(qreal width) {
  width = std::max<qreal>(1, width);
  if (width == style_.width) return false;
  style_.width = width;
  lines_.clear();
  return true;
}

TLineLayout& TLayoutCache::Line(qsizetype line) {
  const auto found = lines_.find(line);
  if (found != lines_.end()) return found->second;
  TLineLayout& laidOut = lines_.try_emplace(line, store_.Line(line), style_).first->second;
  if (!laidOut.IsComplete()) emit wrapNeeded();
  return laidOut;
}

TLineLayout::TRow TLayoutCache::Row(TRowPos at) {
  return Line(at.line).Row(at.row, store_.Line(at.line), style_);
}

bool TLayoutCache::Step(TRowPos& at, qsizetype rows) {
  for (; rows > 0; --rows) {
    if (at.row + 1 < Rows(at.line)) {
      ++at.row;
    } else if (at.line + 1 < store_.LineCount()) {
      at = {at.line + 1, 0};
    } else {
      return false;
    }
  }
  for (; rows < 0; ++rows) {
    if (at.row > 0) {
      --at.row;
    } else if (at.line > 0) {
      --at.line;
      at.row = Rows(at.line) - 1;
    } else {
      return false;
    }
  }
  return true;
}

bool TLayoutCache::IsPending() const {
  return std::any_of(lines_.begin(), lines_.end(),
                     [](const auto& entry) { return !entry.second.IsComplete(); });
}

bool TLayoutCache::WrapPending(std::chrono::steady_clock::time_point deadline, qsizetype first,
                               qsizetype last) {
  // Lines that went off screen before they were wrapped start again when they come back.
  std::erase_if(lines_, [&](const auto& entry) {
    return !entry.second.IsComplete() && (entry.first < first || entry.first > last);
  });
  for (auto& [line, layout] : lines_) {
    while (!layout.IsComplete()) {
      if (std::chrono::steady_clock::now() >= deadline) return true;
      layout.WrapSlice(store_.Line(line), style_);
    }
  }
  return false;
}

void TLayoutCache::LinesReplaced(qsizetype first, qsizetype last, qsizetype newLast) {
  const qsizetype shift = newLast - last;
  std::unordered_map<qsizetype, TLineLayout> kept;
  for (auto& [line, layout] : lines_) {
    if (line < first) {
      kept.emplace(line, std::move(layout));
    } else if (line > last) {
      kept.emplace(line + shift, std::move(layout));
    }
  }
  lines_ = std::move(kept);
}

void TLayoutCache::Trim(qsizetype first, qsizetype last) {
  if (lines_.size() <= kKeptLines) return;
  // Only as many as are over the bound, the farthest from the shown lines first. Dropping
  // every other line at once held the window up for milliseconds each time 2048 lines had
  // come in at the end, and dropped the lines just above the shown ones too.
  std::vector<std::pair<qsizetype, qsizetype>> away;  // distance, line
  for (const auto& entry : lines_) {
    const qsizetype line = entry.first;
    if (line < first || line > last)
      away.emplace_back(line < first ? first - line : line - last, line);
  }
  const auto excess =
      static_cast<std::ptrdiff_t>(std::min(away.size(), lines_.size() - kKeptLines));
  std::nth_element(away.begin(), away.begin() + excess, away.end(), std::greater<>());
  for (auto it = away.begin(); it != away.begin() + excess; ++it) lines_.erase(it->second);
}
