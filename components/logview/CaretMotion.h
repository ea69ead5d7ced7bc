#pragma once

#include <optional>
#include <utility>

#include "logview/LayoutCache.h"
#include "logview/LineStore.h"

// Where the caret goes in the text, as in Qt's text areas: by character, by code point
// (what Backspace deletes), by word, to either edge of its row, to a row keeping its
// place across, and what a double or triple click selects and a drag after it extends
// to. Only reads the text and its rows (laying them out as it asks for them).
class TCaretMotion {
 public:
  using TRange = std::pair<TTextPos, TTextPos>;

  explicit TCaretMotion(TLayoutCache& layout) : store_(layout.Store()), layout_(layout) {}

  // The next place by character (a letter and its marks, a joined emoji), across line
  // breaks; `direction` is 1 or -1. At either end of the text, the same place.
  TTextPos NextCharacter(TTextPos pos, int direction) const;
  // The start of the code point before `pos`, or the end of the line before.
  TTextPos PreviousCodePoint(TTextPos pos) const;
  TTextPos NextWord(TTextPos pos, int direction) const;

  // The row that holds `pos` as shown: its start and the place that End goes to (before
  // the space that the row wraps at).
  TRange RowAround(TTextPos pos) const;
  // From the row's left edge to `pos`, in pixels.
  qreal XOf(TTextPos pos) const;
  // The place in `row` nearest to `x`; the end of a row that wraps is the next row's start,
  // so it stays before it.
  TTextPos InRow(TRowPos row, qreal x) const;

  // What a double click selects: the word at `pos`.
  TRange WordAround(TTextPos pos) const;
  // What a triple click selects: the line and its line break.
  TRange LineAround(TTextPos pos) const;
  // What a drag to `pos` (`x` across its row) selects after a double click selected
  // `word`: within it, the word; over another word of the same row, from the far end of
  // `word` to that word's start or end, whichever is nearer; elsewhere, nothing new.
  std::optional<TRange> ExtendByWords(TRange word, TTextPos pos, qreal x) const;
  // The same after a triple click selected the lines `lines`: whole lines.
  TRange ExtendByLines(TRange lines, TTextPos pos) const;

 private:
  const TLineStore& store_;
  TLayoutCache& layout_;
};
