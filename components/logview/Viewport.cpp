#include "logview/Viewport.h"

#include <algorithm>

#include <QtMath>

TViewport::TViewport(const TLogDocument& document, TLayoutCache& layout)
    : store_(document.Store()), layout_(layout) {
  // Appended lines come below: the view follows them when it is next settled. An edit
  // above the first shown row moves it with its text.
  connect(&document, &TLogDocument::textReplaced, this,
          [this](const TLogDocument::TReplaced& change) {
            if (top_.line > change.removedEnd.line) {
              top_.line += change.insertedEnd.line - change.removedEnd.line;
            }
            top_ = store_.Clamp(top_);
            Settle();
          });
}

int TViewport::FullRowsBelow(int margin) const {
  return std::max(1, (area_.height() - margin) / layout_.RowHeight());
}

int TViewport::TopMargin() const { return Top() == TRowPos{} ? kMargin : 0; }

int TViewport::FullRows() const { return FullRowsBelow(TopMargin()); }

TRowPos TViewport::Bottom() const {
  TRowPos bottom = Top();
  layout_.Step(bottom, FullRows() - 1);
  return bottom;
}

TRowPos TViewport::EndTop() const {
  const qsizetype last = store_.LineCount() - 1;
  TRowPos top{last, layout_.Rows(last) - 1};
  layout_.Step(top, -(FullRowsBelow(kMargin + 1) - 1));
  return top;
}

std::vector<std::pair<TTextPos, TTextPos>> TViewport::ShownRows() const {
  std::vector<std::pair<TTextPos, TTextPos>> rows;
  // As many rows as ShownRowOrigin counts down the screen.
  TRowPos at = Top();
  for (int index = 0, shown = FullRows() + 1; index <= shown; ++index) {
    const TLineLayout::TRow row = layout_.Row(at);
    rows.push_back({{at.line, row.start}, {at.line, row.end}});
    if (!layout_.Step(at, 1)) break;
  }
  return rows;
}

QPointF TViewport::RowOrigin(int index) const {
  return QPointF(area_.left() + kMargin, area_.top() + TopMargin() + index * layout_.RowHeight());
}

std::optional<QPointF> TViewport::ShownRowOrigin(TRowPos row) const {
  TRowPos at = Top();
  if (row < at) return std::nullopt;
  int index = 0;
  // Rows are counted down the screen only, however far below the target lies.
  const int shown = FullRows() + 1;
  while (at < row && index < shown && layout_.Step(at, 1)) ++index;
  const QPointF origin = RowOrigin(index);
  if (at != row || origin.y() > area_.bottom()) return std::nullopt;
  return origin;
}

TRowPos TViewport::RowAtHeight(qreal y) const {
  TRowPos at = Top();
  layout_.Step(at, qFloor((y - RowOrigin(0).y()) / layout_.RowHeight()));
  return at;
}

void TViewport::Settle() {
  top_ = store_.Clamp(top_);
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
