#pragma once

#include <chrono>
#include <memory>
#include <unordered_map>

#include <QFont>
#include <QObject>

#include "logview/LineLayout.h"
#include "logview/LogDocument.h"

// A row of the view: one line of the text as it wraps, by its line and its row there.
struct TRowPos {
  qsizetype line = 0;
  qsizetype row = 0;
  friend auto operator<=>(const TRowPos&, const TRowPos&) = default;
};

// The rows of a document's lines at the view's width. Only the lines asked for are laid
// out (a TLineLayout each), and their layouts are kept for the next paint, up to
// kKeptLines lines; Trim drops those over the bound. A long line waits for WrapPending to
// wrap the rest of it, a slice at a time, between events.
//
// Asking for a line's rows lays it out, so the queries are not const. The cache follows
// the document: a change drops the layouts of the lines it touched and moves those below.
class TLayoutCache : public QObject {
  Q_OBJECT

 public:
  // Lines whose layouts are kept; past this the ones off screen are dropped.
  static constexpr std::size_t kKeptLines = 2048;

  explicit TLayoutCache(const TLogDocument& document);

  // The font and the wrap width. True when the rows changed.
  bool SetFont(const QFont& font);
  bool SetWidth(qreal width);
  const TLayoutStyle& Style() const { return style_; }
  int RowHeight() const { return style_.rowHeight; }
  qreal Width() const { return style_.width; }
  const TLineStore& Store() const { return store_; }

  // Rows of `line` known so far.
  qsizetype Rows(qsizetype line) { return Line(line).Rows(); }
  // The row that holds `pos`: the last row known when it lies in a part of a long line not
  // wrapped yet.
  TRowPos RowAt(TTextPos pos) { return {pos.line, Line(pos.line).RowOf(pos.column)}; }
  TLineLayout::TRow Row(TRowPos at);
  // Where the row starts in the text.
  TTextPos Start(TRowPos at) { return {at.line, Line(at.line).RowStart(at.row)}; }
  // The layout of the whole line, when it is laid out in one go; null for a long line.
  const QTextLayout* WholeLine(qsizetype line) { return Line(line).Whole(); }
  // Moves `at` by `rows` rows (negative: up). False, with `at` at the first or the last
  // row, when the text ends first.
  bool Step(TRowPos& at, qsizetype rows);

  // True while some line is still being wrapped.
  bool IsPending() const;
  // Wraps long lines until `deadline`: the lines from `first` to `last` only; the others
  // that were being wrapped start again when they are next asked for. True when there is
  // more to do.
  bool WrapPending(std::chrono::steady_clock::time_point deadline, qsizetype first, qsizetype last);

  // Once more than kKeptLines lines' layouts are kept, drops those over the bound, of lines
  // outside `first`..`last`, the farthest from them first.
  void Trim(qsizetype first, qsizetype last);
  std::size_t KeptLines() const { return lines_.size(); }

 signals:
  // A long line started to wait for WrapPending.
  void wrapNeeded();

 private:
  TLineLayout& Line(qsizetype line);
  // The text from line `first` to `last` became lines `first` to `newLast`.
  void LinesReplaced(qsizetype first, qsizetype last, qsizetype newLast);

  const TLineStore& store_;
  TLayoutStyle style_;
  std::unordered_map<qsizetype, TLineLayout> lines_;
};
