#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include <QFont>
#include <QTextLayout>

#include "logview/LineStore.h"

// A row of the view: one line of the text as it wraps, by its line and its row there.
struct TRowPos {
  qsizetype line = 0;
  qsizetype row = 0;
  friend auto operator<=>(const TRowPos&, const TRowPos&) = default;
};

// How the lines of a store fall into rows at the view's width: they wrap at word
// boundaries, and a word longer than a row is broken anywhere. Only the lines asked for
// are laid out, and the layouts are kept for the next paint. A line up to kWrapWindow
// units is laid out whole; a longer one is wrapped a window at a time by WrapPending,
// between events, so that the cost of wrapping it stays linear in its length and the
// window keeps answering. Until then its last row known reaches to the line's end.
//
// Every query is const: laying out a line only fills the cache.
class TRowLayout {
 public:
  // One row, ready to draw or measure: the layout that holds it and its line there, and
  // the column in the text line where the layout's text starts.
  struct TRow {
    const QTextLayout* layout;
    QTextLine line;
    qsizetype offset;      // column of the layout's first character
    qsizetype start, end;  // columns of the row in its line
  };

  // A line up to this long is laid out in one go.
  static constexpr qsizetype kWrapWindow = 2048;
  // Lines whose layouts are kept; past this the ones off screen are dropped.
  static constexpr std::size_t kKeptLines = 2048;
  // Rows of a long line whose layouts are kept.
  static constexpr std::size_t kKeptRowsPerLine = 512;

  // `onPending` is called when a line starts to wait for WrapPending.
  TRowLayout(const TLineStore& store, std::function<void()> onPending);

  // The font, the wrap width and the height of every row. True when the rows changed.
  bool SetFont(const QFont& font);
  bool SetWidth(qreal width);
  const TLineStore& Store() const { return store_; }
  int RowHeight() const { return rowHeight_; }
  qreal Width() const { return width_; }

  // Rows of `line` known so far.
  qsizetype Rows(qsizetype line) const;
  // The row that holds `column` of `line`: the last row known when the column lies in a
  // part of a long line not wrapped yet.
  qsizetype RowOf(qsizetype line, qsizetype column) const;
  TRowPos RowAt(TTextPos pos) const { return {pos.line, RowOf(pos.line, pos.column)}; }
  TRow Row(TRowPos at) const;
  // Where the row starts in the text.
  TTextPos Start(TRowPos at) const;
  // The layout of the whole line, when it is laid out in one go; null for a long line.
  const QTextLayout* WholeLine(qsizetype line) const;
  // Moves `at` by `rows` rows (negative: up). False, with `at` at the first or the last
  // row, when the text ends first.
  bool Step(TRowPos& at, qsizetype rows) const;

  // True while some line is still being wrapped.
  bool IsPending() const;
  // Wraps long lines until `deadline`: the lines from `first` to `last` only; the others
  // that were being wrapped start again when they are next asked for. True when there is
  // more to do.
  bool WrapPending(std::chrono::steady_clock::time_point deadline, qsizetype first, qsizetype last);

  // The text from line `first` to `last` became lines `first` to `newLast`.
  void LinesReplaced(qsizetype first, qsizetype last, qsizetype newLast);
  // Once more than kKeptLines lines' layouts are kept, drops those over the bound, of lines
  // outside `first`..`last`, the farthest from them first.
  void Trim(qsizetype first, qsizetype last);
  void Forget() { lines_.clear(); }
  std::size_t KeptLines() const { return lines_.size(); }

  // A layout of `text` wrapped as a line is, with `inserted` shown inside it at `column`
  // (QTextLayout's preedit area) in `formats`, whose places count the inserted text. Not
  // kept: the text being composed changes at every key.
  std::unique_ptr<QTextLayout> LayOutWith(const QString& text, int column, const QString& inserted,
                                          const QList<QTextLayout::FormatRange>& formats) const;

 private:
  struct TLineRows {
    std::vector<qsizetype> starts;  // of each row; while wrapping, the last is unsure
    bool complete = false;
    qsizetype window = 0;  // of the next slice of a long line
    std::unique_ptr<QTextLayout> whole;
    std::unordered_map<qsizetype, std::unique_ptr<QTextLayout>> rowLayouts;  // long lines
    qsizetype Rows() const { return static_cast<qsizetype>(starts.size()) - (complete ? 0 : 1); }
  };

  TLineRows& RowsOf(qsizetype line) const;
  void WrapSlice(qsizetype line, TLineRows& rows) const;
  std::unique_ptr<QTextLayout> NewLayout(
      const QString& text, bool wrap,
      const std::function<void(QTextLayout&)>& before = nullptr) const;

  const TLineStore& store_;
  std::function<void()> onPending_;
  QFont font_;
  qreal width_ = 1;
  int rowHeight_ = 1;
  qreal ascent_ = 0;
  mutable std::unordered_map<qsizetype, TLineRows> lines_;
};
