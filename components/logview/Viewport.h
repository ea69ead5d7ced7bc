#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointF>
#include <QRect>

#include "logview/LayoutCache.h"
#include "logview/LogDocument.h"

// Which rows the view shows, and where: the first shown row, whether the view follows the
// end of the text, and the place of each shown row in the area that shows the text. While
// it follows, lines that arrive and rows that a long line gains move it down so that the
// last row stays in sight; once the user scrolls away it stays on its row. It moves only
// when told (appends, resizes, scrolling, keys) or when the user's edits change the lines
// above it: painting reads it and never moves it.
//
// As in Qt's plain text area, the text has a margin above its first row, seen only while
// the view shows the top; scrolled down, the first shown row starts at the area's top edge.
// At the end, the last row leaves at least a margin and a pixel below it.
class TViewport : public QObject {
  Q_OBJECT

 public:
  // Between the area's edges and the text.
  static constexpr int kMargin = 4;

  TViewport(const TLogDocument& document, TLayoutCache& layout);

  // The rectangle that shows the text, in the widget's coordinates.
  void SetArea(const QRect& area) { area_ = area; }
  const QRect& Area() const { return area_; }

  TRowPos Top() const { return layout_.RowAt(top_); }
  // The start of the first shown row.
  TTextPos TopPos() const { return top_; }
  bool FollowsEnd() const { return following_; }
  // From the area's top edge to the top of the first shown row.
  int TopMargin() const;
  // Rows wholly shown from the first shown row; at least one.
  int FullRows() const;
  // The last row that is wholly shown.
  TRowPos Bottom() const;
  // The first shown row when the view shows the end.
  TRowPos EndTop() const;
  // Where each row that is shown, even in part, starts and ends in the text, top down: no
  // other text is on screen.
  std::vector<std::pair<TTextPos, TTextPos>> ShownRows() const;

  // The top left of the text of the `index`th shown row (0: the first), in the widget.
  QPointF RowOrigin(int index) const;
  // The top left of `row` on screen; nothing when it is not shown.
  std::optional<QPointF> ShownRowOrigin(TRowPos row) const;
  // The shown row at height `y` in the widget (the first or the last row beyond them).
  TRowPos RowAtHeight(qreal y) const;

  // After the text, its rows or the area's size changed: follows the end, or keeps the
  // first shown row (clamped to the text) and follows again if the end has come into view.
  void Settle();
  // Scrolls so that `top` is the first shown row, or as far as the end allows.
  void ScrollTo(TRowPos top);
  void ScrollBy(qsizetype rows);
  // Scrolls as little as shows `row` whole.
  void Show(TRowPos row);

 private:
  int FullRowsBelow(int margin) const;

  const TLineStore& store_;
  TLayoutCache& layout_;
  TTextPos top_;
  bool following_ = true;
  QRect area_;
};
