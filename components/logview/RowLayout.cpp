#include "logview/RowLayout.h"

#include <algorithm>
#include <functional>
#include <vector>

#include <QFontMetricsF>
#include <QtMath>

namespace {

// The first window of a long line. A window grows while laying it out stays quick: the
// first sight of thousands of different characters (each glyph fetched from its font) is
// slow.
constexpr qsizetype kFirstWindow = 128;
// The most a row holds of marks piled on one letter, or of characters that take no room.
constexpr qsizetype kLongestRow = 64;
// A window is doubled while laying it out takes under a quarter of this, and halved when
// it takes longer.
constexpr auto kSliceTime = std::chrono::milliseconds(8);

// True when the kLongestRow characters after `at` are all marks: a pile of marks on one
// letter, which Qt lays out and draws in time quadratic in its length.
bool PiledAt(QStringView text, qsizetype at) {
  if (at + kLongestRow >= text.size()) return false;
  for (qsizetype i = at + 1; i <= at + kLongestRow; ++i) {
    if (!text[i].isMark()) return false;
  }
  return true;
}

}  // namespace

TRowLayout::TRowLayout(const TLineStore& store, std::function<void()> onPending)
    : store_(store), onPending_(std::move(onPending)) {}

bool TRowLayout::SetFont(const QFont& font) {
  const QFontMetricsF metrics(font);
  const int rowHeight = std::max(1, qCeil(metrics.lineSpacing()));
  if (font == font_ && rowHeight == rowHeight_) return false;
  font_ = font;
  rowHeight_ = rowHeight;
  ascent_ = metrics.ascent();
  Forget();
  return true;
}

bool TRowLayout::SetWidth(qreal width) {
  width = std::max<qreal>(1, width);
  if (width == width_) return false;
  width_ = width;
  Forget();
  return true;
}

std::unique_ptr<QTextLayout> TRowLayout::NewLayout(
    const QString& text, bool wrap, const std::function<void(QTextLayout&)>& before) const {
  auto layout = std::make_unique<QTextLayout>(text, font_);
  if (before) before(*layout);
  QTextOption option;
  option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  // A log reads left to right: no line takes its direction from its first letter, so no
  // text can move its own start (a right-to-left run inside it still reads right to left).
  option.setTextDirection(Qt::LeftToRight);
  layout->setTextOption(option);
  layout->setCacheEnabled(true);
  layout->beginLayout();
  for (int i = 0;; ++i) {
    QTextLine line = layout->createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width_);
    // Every row the same height, every baseline in the same place whatever font a
    // character falls back to.
    line.setPosition(QPointF(0, i * rowHeight_ + ascent_ - line.ascent()));
  }
  layout->endLayout();
  return layout;
}

std::unique_ptr<QTextLayout> TRowLayout::LayOutWith(
    const QString& text, int column, const QString& inserted,
    const QList<QTextLayout::FormatRange>& formats) const {
  return NewLayout(text, true, [&](QTextLayout& layout) {
    layout.setPreeditArea(column, inserted);
    layout.setFormats(formats);
  });
}

TRowLayout::TLineRows& TRowLayout::RowsOf(qsizetype line) const {
  const auto found = lines_.find(line);
  if (found != lines_.end()) return found->second;
  TLineRows& rows = lines_[line];
  const QStringView text = store_.Line(line);
  if (text.size() <= kWrapWindow) {
    rows.whole = NewLayout(text.toString(), true);
    for (int i = 0; i < rows.whole->lineCount(); ++i) {
      rows.starts.push_back(rows.whole->lineAt(i).textStart());
    }
    rows.complete = true;
  } else {
    rows.starts.push_back(0);
    rows.window = kFirstWindow;
    while (!rows.complete && rows.starts.size() < 2) WrapSlice(line, rows);
    if (!rows.complete && onPending_) onPending_();
  }
  return rows;
}

// Wraps the next window of a long line. Qt's wrapping looks ahead to the end of a word
// before it breaks it, which costs time quadratic in the word's length; within a window
// the look-ahead is bounded. Every row start but the window's last row's end is final:
// a word cut off by the window is only ever longer in the whole line.
void TRowLayout::WrapSlice(qsizetype line, TLineRows& rows) const {
  const QStringView text = store_.Line(line);
  const qsizetype start = rows.starts.back();
  if (PiledAt(text, start)) {
    // A pile of marks goes into rows of its own, kLongestRow characters each.
    for (qsizetype next = start; PiledAt(text, next) && next < start + kWrapWindow;) {
      next += kLongestRow;
      rows.starts.push_back(next);
    }
    return;
  }
  const auto began = std::chrono::steady_clock::now();
  qsizetype end = std::min(text.size(), start + rows.window);
  // The window ends before the letter that the next pile of marks sits on.
  bool beforePile = false;
  for (qsizetype i = start, marks = 0; i < std::min(text.size(), end + kLongestRow); ++i) {
    marks = text[i].isMark() ? marks + 1 : 0;
    if (marks == kLongestRow) {
      const qsizetype first = i - kLongestRow + 1;
      const qsizetype base = first > 0 && !text[first - 1].isMark() ? first - 1 : first;
      beforePile = base < end;
      end = std::min(end, std::max(start + 1, base));
      break;
    }
  }
  if (end < text.size() && text[end - 1].isHighSurrogate()) ++end;
  const auto layout = NewLayout(text.sliced(start, end - start).toString(), true);
  if (layout->lineCount() == 1 && end < text.size() && !beforePile && rows.window < kWrapWindow) {
    rows.window = std::min(kWrapWindow, rows.window * 4);  // too little to fill a row
    return;
  }
  for (int i = 1; i < layout->lineCount(); ++i) {
    rows.starts.push_back(start + layout->lineAt(i).textStart());
  }
  if (end == text.size()) {
    rows.complete = true;
  } else if (beforePile) {
    rows.starts.push_back(end);  // the last row ends where the pile starts
  } else if (layout->lineCount() == 1) {
    // A whole window fits on one row (characters that take no room): rows of
    // kLongestRow characters keep each row quick to draw.
    for (qsizetype next = start + kLongestRow; next < end; next += kLongestRow) {
      if (text[next - 1].isHighSurrogate()) ++next;
      rows.starts.push_back(next);
    }
    rows.starts.push_back(end);
  }
  const auto took = std::chrono::steady_clock::now() - began;
  if (took < kSliceTime / 4) rows.window = std::min(kWrapWindow, rows.window * 2);
  if (took > kSliceTime) rows.window = std::max(kFirstWindow, rows.window / 2);
}

bool TRowLayout::WrapPending(std::chrono::steady_clock::time_point deadline, qsizetype first,
                             qsizetype last) {
  // Lines that went off screen before they were wrapped start again when they come back.
  std::erase_if(lines_, [&](const auto& entry) {
    return !entry.second.complete && (entry.first < first || entry.first > last);
  });
  for (auto& [line, rows] : lines_) {
    while (!rows.complete) {
      if (std::chrono::steady_clock::now() >= deadline) return true;
      WrapSlice(line, rows);
    }
  }
  return false;
}

bool TRowLayout::IsPending() const {
  return std::any_of(lines_.begin(), lines_.end(),
                     [](const auto& entry) { return !entry.second.complete; });
}

qsizetype TRowLayout::Rows(qsizetype line) const { return RowsOf(line).Rows(); }

qsizetype TRowLayout::RowOf(qsizetype line, qsizetype column) const {
  const TLineRows& rows = RowsOf(line);
  const auto known = rows.starts.begin() + rows.Rows();
  const auto after = std::upper_bound(rows.starts.begin(), known, column);
  return std::max<qsizetype>(0, after - rows.starts.begin() - 1);
}

TTextPos TRowLayout::Start(TRowPos at) const { return {at.line, RowsOf(at.line).starts[at.row]}; }

const QTextLayout* TRowLayout::WholeLine(qsizetype line) const { return RowsOf(line).whole.get(); }

TRowLayout::TRow TRowLayout::Row(TRowPos at) const {
  TLineRows& rows = RowsOf(at.line);
  const qsizetype start = rows.starts[at.row];
  const qsizetype end = at.row + 1 < static_cast<qsizetype>(rows.starts.size())
                            ? rows.starts[at.row + 1]
                            : store_.LineLength(at.line);
  if (rows.whole) {
    return {rows.whole.get(), rows.whole->lineAt(static_cast<int>(at.row)), 0, start, end};
  }
  auto found = rows.rowLayouts.find(at.row);
  if (found == rows.rowLayouts.end()) {
    if (rows.rowLayouts.size() >= kKeptRowsPerLine) rows.rowLayouts.clear();
    const QStringView text = store_.Line(at.line).sliced(start, end - start);
    found = rows.rowLayouts.emplace(at.row, NewLayout(text.toString(), false)).first;
  }
  return {found->second.get(), found->second->lineAt(0), start, start, end};
}

bool TRowLayout::Step(TRowPos& at, qsizetype rows) const {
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

void TRowLayout::LinesReplaced(qsizetype first, qsizetype last, qsizetype newLast) {
  const qsizetype shift = newLast - last;
  std::unordered_map<qsizetype, TLineRows> kept;
  for (auto& [line, rows] : lines_) {
    if (line < first) {
      kept.emplace(line, std::move(rows));
    } else if (line > last) {
      kept.emplace(line + shift, std::move(rows));
    }
  }
  lines_ = std::move(kept);
}

void TRowLayout::Trim(qsizetype first, qsizetype last) {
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
