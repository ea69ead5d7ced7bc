#pragma once

#include "logview/RowLayout.h"

// Which rows the view shows: the first shown row, and whether the view follows the end of
// the text. While it follows, lines that arrive and rows that a long line gains move it
// down so that the last row stays in sight; once the user scrolls away it stays on its
// row. It moves only when told (appends, edits, resizes, scrolling, keys): painting reads
// it and never moves it.
//
// As in Qt's plain text area, the text has a margin above its first row, seen only while
// the view shows the top; scrolled down, the first shown row starts at the view's top edge.
// At the end, the last row leaves at least a margin and a pixel below it.
class TViewport {
 public:
  // Between the view's edges and the text.
  static constexpr int kMargin = 4;

  explicit TViewport(const TRowLayout& layout) : layout_(layout) {}

  // The height of the view's area, in pixels.
  void SetHeight(int pixels) { height_ = pixels; }

  TRowPos Top() const { return layout_.RowAt(top_); }
  // The start of the first shown row.
  TTextPos TopPos() const { return top_; }
  bool FollowsEnd() const { return following_; }
  // From the view's top edge to the top of the first shown row.
  int TopMargin() const;
  // Rows wholly shown from the first shown row; at least one.
  int FullRows() const;
  // The last row that is wholly shown.
  TRowPos Bottom() const;
  // The first shown row when the view shows the end.
  TRowPos EndTop() const;

  // After the text, its rows or the view's size changed: follows the end, or keeps the
  // first shown row (clamped to the text) and follows again if the end has come into view.
  void Settle();
  // Scrolls so that `top` is the first shown row, or as far as the end allows.
  void ScrollTo(TRowPos top);
  void ScrollBy(qsizetype rows);
  // Scrolls as little as shows `row` whole.
  void Show(TRowPos row);
  // The text up to line `last` became the text up to line `newLast`: rows below move.
  void LinesReplaced(qsizetype last, qsizetype newLast);

 private:
  int FullRowsBelow(int margin) const;

  const TRowLayout& layout_;
  TTextPos top_;
  bool following_ = true;
  int height_ = 0;
};
