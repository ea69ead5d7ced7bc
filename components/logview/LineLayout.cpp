#include "logview/LineLayout.h"

#include <algorithm>
#include <chrono>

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
// letter, which Qt lays out and draws in time quadratic in its length. Marks by Qt's own
// tables (here and in WrapSlice), not UnicodeTables.inc: the cost is Qt's, and a mark
// newer than Qt's Unicode is a cluster of its own to Qt's layout, so it makes no pile.
bool PiledAt(QStringView text, qsizetype at) {
  if (at + kLongestRow >= text.size()) return false;
  for (qsizetype i = at + 1; i <= at + kLongestRow; ++i) {
    if (!text[i].isMark()) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<QTextLayout> LayOutText(const QString& text, const TLayoutStyle& style, bool wrap,
                                        const std::function<void(QTextLayout&)>& before) {
  auto layout = std::make_unique<QTextLayout>(text, style.font);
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
    line.setLineWidth(style.width);
    // Every row the same height, every baseline in the same place whatever font a
    // character falls back to.
    line.setPosition(QPointF(0, i * style.rowHeight + style.ascent - line.ascent()));
  }
  layout->endLayout();
  return layout;
}

TLineLayout::TLineLayout(QStringView text, const TLayoutStyle& style) {
  if (text.size() <= kWrapWindow) {
    whole_ = LayOutText(text.toString(), style, true);
    for (int i = 0; i < whole_->lineCount(); ++i) starts_.push_back(whole_->lineAt(i).textStart());
    complete_ = true;
    return;
  }
  starts_.push_back(0);
  window_ = kFirstWindow;
  while (!complete_ && starts_.size() < 2) WrapSlice(text, style);
}

qsizetype TLineLayout::RowOf(qsizetype column) const {
  const auto known = starts_.begin() + Rows();
  const auto after = std::upper_bound(starts_.begin(), known, column);
  return std::max<qsizetype>(0, after - starts_.begin() - 1);
}

TLineLayout::TRow TLineLayout::Row(qsizetype row, QStringView text, const TLayoutStyle& style) {
  const qsizetype start = starts_[row];
  const qsizetype end =
      row + 1 < static_cast<qsizetype>(starts_.size()) ? starts_[row + 1] : text.size();
  if (whole_) return {whole_.get(), whole_->lineAt(static_cast<int>(row)), 0, start, end};
  auto found = rowLayouts_.find(row);
  if (found == rowLayouts_.end()) {
    if (rowLayouts_.size() >= kKeptRowsPerLine) rowLayouts_.clear();
    const QString rowText = text.sliced(start, end - start).toString();
    // Wrapped as in a whole line, so that the spaces a row ends with hang at its edge
    // (caret, selection and all) as they do there, not past it. A row that wraps again
    // alone (one the wrapping did not make: a pile of marks, characters that take no
    // room) stays one row, unwrapped.
    auto layout = LayOutText(rowText, style, true);
    if (layout->lineCount() != 1) layout = LayOutText(rowText, style, false);
    found = rowLayouts_.emplace(row, std::move(layout)).first;
  }
  return {found->second.get(), found->second->lineAt(0), start, start, end};
}

// Qt's wrapping looks ahead to the end of a word before it breaks it, which costs time
// quadratic in the word's length; within a window the look-ahead is bounded. Every row
// start but the window's last row's end is final: a word cut off by the window is only
// ever longer in the whole line.
void TLineLayout::WrapSlice(QStringView text, const TLayoutStyle& style) {
  if (complete_) return;
  const qsizetype start = starts_.back();
  if (PiledAt(text, start)) {
    // A pile of marks goes into rows of its own, kLongestRow characters each.
    for (qsizetype next = start; PiledAt(text, next) && next < start + kWrapWindow;) {
      next += kLongestRow;
      starts_.push_back(next);
    }
    return;
  }
  const auto began = std::chrono::steady_clock::now();
  qsizetype end = std::min(text.size(), start + window_);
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
  const auto layout = LayOutText(text.sliced(start, end - start).toString(), style, true);
  if (layout->lineCount() == 1 && end < text.size() && !beforePile && window_ < kWrapWindow) {
    window_ = std::min(kWrapWindow, window_ * 4);  // too little to fill a row
    return;
  }
  for (int i = 1; i < layout->lineCount(); ++i) {
    starts_.push_back(start + layout->lineAt(i).textStart());
  }
  if (end == text.size()) {
    complete_ = true;
  } else if (beforePile) {
    starts_.push_back(end);  // the last row ends where the pile starts
  } else if (layout->lineCount() == 1) {
    // A whole window fits on one row (characters that take no room): rows of
    // kLongestRow characters keep each row quick to draw.
    for (qsizetype next = start + kLongestRow; next < end; next += kLongestRow) {
      if (text[next - 1].isHighSurrogate()) ++next;
      starts_.push_back(next);
    }
    starts_.push_back(end);
  }
  const auto took = std::chrono::steady_clock::now() - began;
  if (took < kSliceTime / 4) window_ = std::min(kWrapWindow, window_ * 2);
  if (took > kSliceTime) window_ = std::max(kFirstWindow, window_ / 2);
}
