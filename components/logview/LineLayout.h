#pragma once

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include <QFont>
#include <QString>
#include <QStringView>
#include <QTextLayout>

// How every row of the log is laid out: its font, the width it wraps at, and the height
// of a row, which is the same for every row whatever font a character falls back to.
struct TLayoutStyle {
  QFont font;
  qreal width = 1;
  int rowHeight = 1;
  qreal ascent = 0;  // of the font, from a row's top to its baseline
};

// `text` laid out in `style`: wrapped at word boundaries (a word longer than a row broken
// anywhere) or on one row, left to right, each row at its place below the one before.
// `before` may set up the layout (formats, a preedit area) before it is laid out.
std::unique_ptr<QTextLayout> LayOutText(const QString& text, const TLayoutStyle& style, bool wrap,
                                        const std::function<void(QTextLayout&)>& before = nullptr);

// How one line falls into rows: the wrapping. A line up to kWrapWindow units is laid out
// whole at once. A longer one is wrapped a window at a time by WrapSlice, so that the
// cost stays linear in its length (Qt measures a whole word before it breaks it); until
// it is complete, its last row known reaches to the line's end. Its rows are laid out one
// by one as they are drawn, and the last kKeptRowsPerLine are kept.
class TLineLayout {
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
  // Rows of a long line whose layouts are kept.
  static constexpr std::size_t kKeptRowsPerLine = 512;

  // Lays out `text`: whole when it is short, its first rows when it is long.
  TLineLayout(QStringView text, const TLayoutStyle& style);

  bool IsComplete() const { return complete_; }
  // Rows known so far.
  qsizetype Rows() const { return static_cast<qsizetype>(starts_.size()) - (complete_ ? 0 : 1); }
  // The row that holds `column`: the last row known when it lies in a part not wrapped yet.
  qsizetype RowOf(qsizetype column) const;
  qsizetype RowStart(qsizetype row) const { return starts_[row]; }
  // The layout of the whole line; null for a long line.
  const QTextLayout* Whole() const { return whole_.get(); }
  // `row` of this line, whose text is `text`.
  TRow Row(qsizetype row, QStringView text, const TLayoutStyle& style);

  // Wraps the next window of a long line whose text is `text`.
  void WrapSlice(QStringView text, const TLayoutStyle& style);

 private:
  std::vector<qsizetype> starts_;  // of each row; while wrapping, the last is unsure
  bool complete_ = false;
  qsizetype window_ = 0;  // of the next slice of a long line
  std::unique_ptr<QTextLayout> whole_;
  std::unordered_map<qsizetype, std::unique_ptr<QTextLayout>> rowLayouts_;  // long lines
};
