#include "logview/Viewport.h"

#include <algorithm>

int TViewport::FullRowsBelow(int margin) const {
  return std::max(1, (height_ - margin) / layout_.RowHeight());
}

int TViewport::TopMargin() const { return Top() == TRowPos{} ? kMargin : 0; }

int TViewport::FullRows() const { return FullRowsBelow(TopMargin()); }

TRowPos TViewport::Bottom() const {
  TRowPos bottom = Top();
  layout_.Step(bottom, FullRows() - 1);
  return bottom;
}

TRowPos TViewport::EndTop() const {
  const qsizetype last = layout_.Store().LineCount() - 1;
  TRowPos top{last, layout_.Rows(last) - 1};
  layout_.Step(top, -(FullRowsBelow(kMargin + 1) - 1));
  return top;
}

void TViewport::Settle() {
  top_ = layout_.Store().Clamp(top_);
  ScrollTo(following_ ? EndTop() : Top());
}

void TViewport::ScrollTo(TRowPos top) {
  const TRowPos end = EndTop();
  following_ = top >= end;
  top_ = layout_.Start(following_ ? end : top);
}

void TViewport::ScrollBy(qsizetype rows) {
  TRowPos top = Top();
  layout_.Step(top, rows);
  ScrollTo(top);
}

void TViewport::Show(TRowPos row) {
  if (row < Top()) {
    ScrollTo(row);
  } else if (row > Bottom()) {
    // Shown at the bottom as the last row is at the end, so that showing the last row
    // follows the end.
    layout_.Step(row, -(FullRowsBelow(kMargin + 1) - 1));
    ScrollTo(row);
  }
}

void TViewport::LinesReplaced(qsizetype last, qsizetype newLast) {
  if (top_.line > last) top_.line += newLast - last;
  top_ = layout_.Store().Clamp(top_);
}
