/*
 * Works out caret places from the text of a line, for characters and words, and from its laid out
 * rows, for row edges and pixels. The methods return new places and change no text, though asking
 * for a row may lay its line out in the shared cache. Steps over a line break go through
 * NextCharacter, which stays put at either end of the text. RowAround clamps its position first;
 * the other methods use theirs as given.
 */
#include "logview/CaretMotion.h"

#include <algorithm>

#include "logview/TextBoundaries.h"

namespace tb = text_boundaries;

TTextPos TCaretMotion::NextCharacter(TTextPos pos, int direction) const {
  const QStringView line = store_.Line(pos.line);
  if (direction > 0) {
    if (pos.column < line.size()) return {pos.line, tb::NextCharacter(line, pos.column)};
    return pos.line + 1 < store_.LineCount() ? TTextPos{pos.line + 1, 0} : pos;
  }
  if (pos.column > 0) return {pos.line, tb::PreviousCharacter(line, pos.column)};
  return pos.line > 0 ? TTextPos{pos.line - 1, store_.LineLength(pos.line - 1)} : pos;
}

TTextPos TCaretMotion::PreviousCodePoint(TTextPos pos) const {
  if (pos.column > 0) return {pos.line, tb::PreviousCodePoint(store_.Line(pos.line), pos.column)};
  return NextCharacter(pos, -1);
}

TTextPos TCaretMotion::NextWord(TTextPos pos, int direction) const {
  const QStringView line = store_.Line(pos.line);
  if (direction > 0) {
    if (pos.column >= line.size()) return NextCharacter(pos, 1);
    return {pos.line, tb::NextWord(line, pos.column)};
  }
  if (pos.column == 0) return NextCharacter(pos, -1);
  return {pos.line, tb::PreviousWord(line, pos.column)};
}

TCaretMotion::TRange TCaretMotion::RowAround(TTextPos pos) const {
  pos = store_.Clamp(pos);
  const TLineLayout::TRow row = layout_.Row(layout_.RowAt(pos));
  const QStringView line = store_.Line(pos.line);
  // Only a row that wraps gives up its space; the last row of a line keeps it. If "ab cd" wraps
  // after the space, the first row is 0 to 3 and its end place is 2.
  const bool wrapsAtSpace =
      row.end < line.size() && row.end > row.start && line[row.end - 1].isSpace();
  return {{pos.line, row.start}, {pos.line, row.end - (wrapsAtSpace ? 1 : 0)}};
}

qreal TCaretMotion::XOf(TTextPos pos) const {
  const TLineLayout::TRow row = layout_.Row(layout_.RowAt(pos));
  // The row's own line counts columns from `row.offset`, so the offset is taken off here and added
  // back in InRow.
  return row.line.cursorToX(static_cast<int>(pos.column - row.offset));
}

TTextPos TCaretMotion::InRow(TRowPos at, qreal x) const {
  const TLineLayout::TRow row = layout_.Row(at);
  qsizetype column = std::clamp(row.line.xToCursor(x) + row.offset, row.start, row.end);
  // In a row from 0 to 3 that wraps, an `x` past the end gives 3, which would show on the next
  // row, so the result is 2. The last row of a line keeps its end.
  if (column == row.end && row.end < store_.LineLength(at.line) && column > row.start) {
    column = tb::PreviousCharacter(store_.Line(at.line), column);
  }
  return {at.line, column};
}

TCaretMotion::TRange TCaretMotion::WordAround(TTextPos pos) const {
  const auto [start, end] = tb::WordAt(store_.Line(pos.line), pos.column);
  return {{pos.line, start}, {pos.line, end}};
}

TCaretMotion::TRange TCaretMotion::LineAround(TTextPos pos) const {
  return {{pos.line, 0}, NextCharacter({pos.line, store_.LineLength(pos.line)}, 1)};
}

std::optional<TCaretMotion::TRange> TCaretMotion::ExtendByWords(TRange word, TTextPos pos,
                                                                qreal x) const {
  if (pos >= word.first && pos <= word.second) return word;
  const auto [start, end] = WordAround(pos);
  const TRowPos row = layout_.RowAt(start);
  // Pixels compare only within one row, so a word split over two rows, like an empty one, extends
  // nothing.
  if (start == end || row != layout_.RowAt(end)) return std::nullopt;
  const qreal startX = XOf(start), endX = XOf(end);
  if (x < startX || x > endX) return std::nullopt;
  // The anchor is the end of `word` away from the drag: with 4 to 7 selected, a drag right keeps 4
  // and a drag left keeps 7.
  const TTextPos anchor = pos < word.first ? word.second : word.first;
  return TRange{anchor, x - startX < endX - x ? start : end};
}

TCaretMotion::TRange TCaretMotion::ExtendByLines(TRange lines, TTextPos pos) const {
  const auto [start, end] = LineAround(pos);
  // The second place is where the caret goes, so a drag upwards gives a range that runs backwards.
  return pos < lines.first ? TRange{lines.second, start} : TRange{lines.first, end};
}
