/*
 * Shows and edits a text of many lines, laying a line out when it is first needed. store_ holds
 * the text, rows_ caches how visited lines are cut into rows, and top_, caret_ and anchor_ are
 * text positions, so they outlive a re-wrap. User edits go through Splice, which records them for
 * undo, then Apply, which changes the store and mends cache and positions; appended lines bypass
 * both. While following_ is set the view sticks to the end. Lines longer than kWrapWindow are
 * wrapped slice by slice from wrapTimer_, so their row lists grow between paints.
 */
#include "app/LogView.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QtMath>

#include "app/LogViewAccessible.h"

namespace {

// Between the frame and the text, as in Qt's own text areas.
constexpr int kMargin = 4;
// A line up to this long is laid out in one go; a longer one a window at a time, which
// keeps the cost of wrapping it linear in its length. A window starts small and grows
// while laying it out stays quick: the first sight of thousands of different characters
// (fetching each glyph from its font) is slow.
constexpr qsizetype kWrapWindow = 2048;
constexpr qsizetype kFirstWindow = 128;
// The most a row holds of marks piled on one letter, or of characters that take no room.
constexpr qsizetype kLongestRow = 64;
// How long one turn of wrapping long lines may hold the event loop.
constexpr auto kWrapSlice = std::chrono::milliseconds(8);
// How long one paint may take: the first sight of many new glyphs (a screen of Chinese
// characters, say) is slow to draw, so the rows left over are drawn on the next frame.
constexpr auto kPaintBudget = std::chrono::milliseconds(30);
// Lines laid out and kept; past this the ones off screen are dropped.
constexpr std::size_t kKeptLayouts = 2048;

// The accessibility events take int offsets while the store counts in qint64; an offset beyond
// INT_MAX is reported as INT_MAX.
int ClampToInt(qint64 value) { return static_cast<int>(std::clamp<qint64>(value, 0, INT_MAX)); }

// 0 for spaces, 1 for letters, digits and marks, 2 for everything else: a word is a run
// of one kind.
int CharKind(QChar c) {
  if (c.isSpace()) return 0;
  // The test sees one UTF-16 unit at a time, so both halves of a surrogate pair count as letters.
  // That keeps a pair inside one run and a word boundary out of its middle.
  if (c.isLetterOrNumber() || c.isMark() || c.isSurrogate()) return 1;
  return 2;
}

// Refuses the control characters that keys such as Escape carry as their text; one of them
// anywhere rejects the whole string.
bool IsTypable(const QString& text) {
  return !text.isEmpty() && std::none_of(text.begin(), text.end(), [](QChar c) {
    return c.category() == QChar::Other_Control;
  });
}

}  // namespace

TLogView::TLogView(QWidget* parent) : QFrame(parent) {
  // The factory serves the whole process, so a static local installs it once, with the first view.
  static const bool accessibleInstalled = [] {
    QAccessible::installFactory(&NewLogViewAccessible);
    return true;
  }();
  Q_UNUSED(accessibleInstalled);
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  // Qt no longer erases the background before painting, so paintEvent must fill the whole contents
  // area itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::IBeamCursor);
  wrapTimer_.setSingleShot(true);
  // A zero interval fires once the waiting window system events are handled, so wrapping long
  // lines gives way to input.
  wrapTimer_.setInterval(0);
  connect(&wrapTimer_, &QTimer::timeout, this, &TLogView::WrapPending);
  repaintTimer_.setSingleShot(true);
  // Appends that arrive within 16 ms share one repaint, which caps a flood of lines at about 60
  // repaints a second.
  repaintTimer_.setInterval(16);
  connect(&repaintTimer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  // rowHeight_ must be set before VisibleRows or PosAtPoint divides by it.
  UpdateMetrics();
}

TLogView::~TLogView() = default;

// --- the text ---

void TLogView::AppendLines(QStringView lines) {
  // Read before the store grows: this is where the new text, with its leading line break, goes in.
  const qint64 offset = store_.Length();
  // Into an empty log the first line goes on the empty line, unless the user's history
  // could put text back there.
  const bool fill = store_.IsEmpty() && undo_.empty() && redo_.empty();
  if (fill) {
    store_.FillEmpty(lines);
    rows_.erase(0);
  } else {
    // Lines already there keep their numbers and text, so cached rows, caret and undo positions
    // stay valid without a call to Apply.
    store_.AppendLines(lines);
  }
  if (QAccessible::isActive()) {
    QAccessibleTextInsertEvent inserted(this, ClampToInt(offset),
                                        fill ? lines.toString() : u'\n' + lines.toString());
    QAccessible::updateAccessibility(&inserted);
  }
  emit linesChanged(store_.LineCount());
  // When the view is scrolled away the new lines land below it and nothing on screen changes.
  if (following_) ScheduleUpdate();
}

QString TLogView::toPlainText() const { return store_.Text({0, 0}, store_.End()); }

QString TLogView::SelectedText() const {
  return store_.Text(std::min(anchor_, caret_), std::max(anchor_, caret_));
}

void TLogView::Select(TTextPos anchor, TTextPos caret) {
  // The anchor goes first: SetCaret with select true leaves it alone and reports the selection
  // from both ends.
  anchor_ = store_.Clamp(anchor);
  SetCaret(store_.Clamp(caret), true);
}

void TLogView::ReplaceAsUser(TTextPos from, TTextPos to, const QString& text) {
  // Clamping and then ordering the ends lets callers pass them out of range or back to front.
  from = store_.Clamp(from);
  to = store_.Clamp(to);
  Splice(std::min(from, to), std::max(from, to), text, false);
}

// Records an edit for undo, applies it and leaves the caret after the inserted text with nothing
// selected. Needs from <= to, both inside the text.
void TLogView::Splice(TTextPos from, TTextPos to, const QString& text, bool typing) {
  const QString removed = store_.Text(from, to);
  // An edit that changes nothing, such as Backspace at the very start of the text, must not wipe
  // the redo history.
  if (removed.isEmpty() && text.isEmpty()) return;
  redo_.clear();
  TEdit* last = undo_.empty() ? nullptr : &undo_.back();
  // Typing joins the last entry if it starts exactly where that entry's text ends. Typing "a" at
  // column 5 and then "b" at column 6 leaves one entry at 5 with "ab"; typing at column 9 instead
  // starts a second entry.
  if (typing && removed.isEmpty() && last && last->typing &&
      TLineStore::EndOf(last->from, last->inserted) == from) {
    last->inserted += text;  // a run of typing is undone at once
  } else {
    undo_.push_back({from, removed, text, typing});
  }
  Apply(from, to, text);
  SetCaret(TLineStore::EndOf(from, text), false);
}

// The step shared by new edits, undo and redo. It leaves the history and the final caret to its
// callers, and merely clamps the old caret and anchor back into the text.
void TLogView::Apply(TTextPos from, TTextPos to, const QString& text) {
  const bool accessible = QAccessible::isActive();
  // The offset and the removed text describe the state before the change, so they are read ahead
  // of Replace, and just when an accessibility client is listening.
  const qint64 offset = accessible ? store_.OffsetOf(from) : 0;
  const QString removed = accessible ? store_.Text(from, to) : QString();
  const TTextPos end = store_.Replace(from, to, text);
  ForgetLayouts(from.line, to.line, end.line);
  if (top_.line > to.line) top_.line += end.line - to.line;
  top_ = store_.Clamp(top_);
  caret_ = store_.Clamp(caret_);
  anchor_ = store_.Clamp(anchor_);
  if (accessible) {
    if (removed.isEmpty()) {
      QAccessibleTextInsertEvent inserted(this, ClampToInt(offset), text);
      QAccessible::updateAccessibility(&inserted);
    } else if (text.isEmpty()) {
      QAccessibleTextRemoveEvent gone(this, ClampToInt(offset), removed);
      QAccessible::updateAccessibility(&gone);
    } else {
      QAccessibleTextUpdateEvent changed(this, ClampToInt(offset), removed, text);
      QAccessible::updateAccessibility(&changed);
    }
  }
  emit linesChanged(store_.LineCount());
  update();
}

void TLogView::Undo() { Replay(undo_, redo_, true); }

void TLogView::Redo() { Replay(redo_, undo_, false); }

// Takes the newest edit off one history, reverses or repeats it, and puts it on the other.
// Positions in an entry fit the text as it was at that moment, so entries must be replayed
// strictly newest first.
void TLogView::Replay(std::vector<TEdit>& from, std::vector<TEdit>& to, bool back) {
  if (from.empty()) return;
  TEdit edit = std::move(from.back());
  from.pop_back();
  const QString& now = back ? edit.inserted : edit.removed;
  const QString& then = back ? edit.removed : edit.inserted;
  // No end position is stored: the text now standing at edit.from tells how far the range to
  // replace reaches.
  Apply(edit.from, TLineStore::EndOf(edit.from, now), then);
  SetCaret(TLineStore::EndOf(edit.from, then), false);
  edit.typing = false;  // typing after it starts an edit of its own
  to.push_back(std::move(edit));
}

// --- rows ---

void TLogView::UpdateMetrics() {
  const QFontMetricsF metrics(font());
  // Rounded up to whole pixels and at least 1, because other methods divide by it.
  rowHeight_ = std::max(1, qCeil(metrics.lineSpacing()));
  ascent_ = metrics.ascent();
}

qreal TLogView::WrapWidth() const {
  // Stays positive even when the widget is narrower than its two margins.
  return std::max<qreal>(1, contentsRect().width() - 2 * kMargin);
}

int TLogView::VisibleRows() const {
  // Counts full rows: a contents height of 100 with 16-pixel rows gives (100 - 8) / 16 = 5. The
  // row cut off at the bottom is not counted, so loops that must cover it run while i <=
  // VisibleRows().
  return std::max(1, (contentsRect().height() - 2 * kMargin) / rowHeight_);
}

QPointF TLogView::RowOrigin(int index) const {
  const QRect area = contentsRect();
  return QPointF(area.left() + kMargin, area.top() + kMargin + index * rowHeight_);
}

// Lays out a text with the current font and width. With wrap false the text is a single row that
// was already cut to fit, and it must not be broken again.
std::unique_ptr<QTextLayout> TLogView::NewLayout(const QString& text, bool wrap) const {
  auto layout = std::make_unique<QTextLayout>(text, font());
  QTextOption option;
  option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  layout->setTextOption(option);
  // Keeps the shaped text between paints, so drawing a cached row again does not shape it again.
  layout->setCacheEnabled(true);
  layout->beginLayout();
  for (int i = 0;; ++i) {
    QTextLine line = layout->createLine();
    if (!line.isValid()) break;
    // Setting the width is what fills the line with text, so ascent() has its real value just
    // after this.
    line.setLineWidth(WrapWidth());
    // Every row the same height, every baseline in the same place whatever font a
    // character falls back to.
    line.setPosition(QPointF(0, i * rowHeight_ + ascent_ - line.ascent()));
  }
  layout->endLayout();
  return layout;
}

// Finds a line's rows in the cache or wraps the line on its first visit. A long line may come back
// with few of its rows known, the rest being left to wrapTimer_. The reference survives the adding
// of other lines, as rows_ is an unordered_map, but not a call to ForgetLayouts.
TLogView::TLineRows& TLogView::RowsOf(qsizetype line) {
  const auto found = rows_.find(line);
  if (found != rows_.end()) return found->second;
  TLineRows& rows = rows_[line];
  const QStringView text = store_.Line(line);
  if (text.size() <= kWrapWindow) {
    // A short line keeps one layout for all its rows. A long line records row starts alone, and
    // Row lays out single rows when they are asked for.
    rows.whole = NewLayout(text.toString(), true);
    for (int i = 0; i < rows.whole->lineCount(); ++i) {
      rows.starts.push_back(rows.whole->lineAt(i).textStart());
    }
    rows.complete = true;
  } else {
    // Wrapping goes on until a second start or the end of the line is known, so that there is one
    // whole row to show. A slice may merely widen its window and add no start, hence the loop.
    rows.starts.push_back(0);
    while (!rows.complete && rows.starts.size() < 2) WrapSlice(line, rows);
    if (!rows.complete) wrapTimer_.start();
  }
  return rows;
}

// True when the kLongestRow characters after `at` are all marks: a pile of marks on one
// letter, which Qt lays out and draws in time quadratic in its length.
static bool PiledAt(QStringView text, qsizetype at) {
  // The character at at + kLongestRow must exist: from column 0 the line needs at least 65
  // characters.
  if (at + kLongestRow >= text.size()) return false;
  for (qsizetype i = at + 1; i <= at + kLongestRow; ++i) {
    if (!text[i].isMark()) return false;
  }
  return true;
}

// Wraps the next window of a long line. Qt's wrapping looks ahead to the end of a word
// before it breaks it, which costs time quadratic in the word's length; within a window
// the look-ahead is bounded. Every row start but the window's last row's end is final:
// a word cut off by the window is only ever longer in the whole line.
void TLogView::WrapSlice(qsizetype line, TLineRows& rows) {
  const QStringView text = store_.Line(line);
  // A slice resumes at the last known start. Besides that, the window size is all that is carried
  // from one slice to the next.
  const qsizetype start = rows.starts.back();
  if (PiledAt(text, start)) {
    // A pile of marks goes into rows of its own, kLongestRow characters each.
    for (qsizetype next = start; PiledAt(text, next) && next < start + kWrapWindow;) {
      // A letter with 200 marks from column 0 gives the starts 64, 128 and 192; the 9 characters
      // left are no longer a pile and go to the next slice. The bound on next keeps one slice to
      // 32 such rows.
      next += kLongestRow;
      rows.starts.push_back(next);
    }
    return;
  }
  const auto began = std::chrono::steady_clock::now();
  qsizetype end = std::min(text.size(), start + rows.window);
  // The window ends before the letter that the next pile of marks sits on.
  bool beforePile = false;
  // Looks kLongestRow characters past the window, to catch a pile whose letter is the window's
  // last character. With start 0 and end 128, a letter at 127 and marks from 128 on, the count
  // reaches 64 at i = 191; first is 128, base is 127, and the window is cut to end at 127.
  for (qsizetype i = start, marks = 0; i < std::min(text.size(), end + kLongestRow); ++i) {
    marks = text[i].isMark() ? marks + 1 : 0;
    if (marks == kLongestRow) {
      const qsizetype first = i - kLongestRow + 1;
      const qsizetype base = first > 0 && !text[first - 1].isMark() ? first - 1 : first;
      beforePile = base < end;
      // At least one character stays in the window, or the slice would be empty and wrapping would
      // not move on.
      end = std::min(end, std::max(start + 1, base));
      break;
    }
  }
  // Takes in the low half as well, so that a surrogate pair is not laid out as two broken halves.
  if (end < text.size() && text[end - 1].isHighSurrogate()) ++end;
  const auto layout = NewLayout(text.sliced(start, end - start).toString(), true);
  // A single row that stops at the window's edge says nothing about where the row really ends. No
  // start is added and the caller's next slice tries again from the same place: 128 characters,
  // then 512, then 2048.
  if (layout->lineCount() == 1 && end < text.size() && !beforePile && rows.window < kWrapWindow) {
    rows.window = std::min(kWrapWindow, rows.window * 4);  // too little to fill a row
    return;
  }
  // The start of the last row is recorded but not its end, and the next slice wraps that row anew.
  // Rows at 0, 90 and 180 in a window of 256 add 90 and 180, and the next slice begins at 180.
  for (int i = 1; i < layout->lineCount(); ++i) {
    rows.starts.push_back(start + layout->lineAt(i).textStart());
  }
  if (end == text.size()) {
    rows.complete = true;
  } else if (beforePile) {
    rows.starts.push_back(end);  // the last row ends where the pile starts
  } else if (layout->lineCount() == 1) {
    // A whole window fits on one row (characters that take no room): rows of
    // kLongestRow characters keep each row quick to draw.
    for (qsizetype next = start + kLongestRow; next < end; next += kLongestRow) {
      if (text[next - 1].isHighSurrogate()) ++next;
      rows.starts.push_back(next);
    }
    rows.starts.push_back(end);
  }
  const auto took = std::chrono::steady_clock::now() - began;
  // Adapts the window to the speed just measured: under 2 ms doubles it, over 8 ms halves it,
  // within kFirstWindow and kWrapWindow.
  if (took < kWrapSlice / 4) rows.window = std::min(kWrapWindow, rows.window * 2);
  if (took > kWrapSlice) rows.window = std::max(kFirstWindow, rows.window / 2);
}

void TLogView::WrapPending() {
  const auto deadline = std::chrono::steady_clock::now() + kWrapSlice;
  // Lines that went off screen before they were wrapped start again when they come back.
  std::erase_if(rows_, [this](const auto& entry) {
    // shownLines_ is the range of lines the last paint covered; finished lines are kept wherever
    // they are.
    return !entry.second.complete &&
           (entry.first < shownLines_.first || entry.first > shownLines_.second);
  });
  bool more = false;
  for (auto& [line, rows] : rows_) {
    while (!rows.complete && !more) {
      WrapSlice(line, rows);
      // The clock is read after a slice, not before, so a turn that finds an unfinished line gets
      // at least one slice done even if that overruns.
      more = std::chrono::steady_clock::now() >= deadline;
    }
    if (more) break;
  }
  // Newly found rows may belong on screen, and while the view follows the end they also shift its
  // top row.
  update();
  if (more || IsLayoutPending()) wrapTimer_.start();
}

bool TLogView::IsLayoutPending() const {
  return std::any_of(rows_.begin(), rows_.end(),
                     [](const auto& entry) { return !entry.second.complete; });
}

// For a change of font or width, after which all rows may break elsewhere. top_ is a text position
// rather than a row number, so the view stays with the same text.
void TLogView::ForgetLayouts() {
  rows_.clear();
  update();
}

void TLogView::ForgetLayouts(qsizetype firstLine, qsizetype lastLine, qsizetype newLastLine) {
  const qsizetype shift = newLastLine - lastLine;
  // Filled as a new map, since renumbering in place could hit a key whose own entry has yet to
  // move.
  std::unordered_map<qsizetype, TLineRows> kept;
  for (auto& [line, rows] : rows_) {
    if (line < firstLine) {
      kept.emplace(line, std::move(rows));
    } else if (line > lastLine) {
      kept.emplace(line + shift, std::move(rows));
    }
  }
  rows_ = std::move(kept);
}

// Finds the last row that starts at or before the column. With complete rows starting at 0, 40 and
// 80, column 39 is in row 0 and column 40 in row 1, so a column on a break belongs to the lower
// row. A column in a part not yet wrapped gives the last row known so far.
qsizetype TLogView::RowOf(qsizetype line, qsizetype column) {
  const TLineRows& rows = RowsOf(line);
  const auto shown = rows.starts.begin() + rows.Rows();
  const auto after = std::upper_bound(rows.starts.begin(), shown, column);
  return std::max<qsizetype>(0, after - rows.starts.begin() - 1);
}

// Gives a row together with what is needed to work in its layout: subtract offset from a column to
// get a position there, and index is the row's place in it. A short line's layout starts at column
// 0, a long line's at the row's own start.
TLogView::TRow TLogView::Row(TRowPos at) {
  TLineRows& rows = RowsOf(at.line);
  const qsizetype start = rows.starts[at.row];
  const qsizetype end = at.row + 1 < static_cast<qsizetype>(rows.starts.size())
                            ? rows.starts[at.row + 1]
                            : store_.LineLength(at.line);
  if (rows.whole) {
    return {rows.whole.get(), rows.whole->lineAt(static_cast<int>(at.row)), 0, start, end, at.row};
  }
  auto found = rows.rowLayouts.find(at.row);
  if (found == rows.rowLayouts.end()) {
    // Clearing frees the layouts that earlier results for this line point to, so use one TRow
    // before asking for the next.
    if (rows.rowLayouts.size() > 512) rows.rowLayouts.clear();
    const QStringView text = store_.Line(at.line).sliced(start, end - start);
    found = rows.rowLayouts.emplace(at.row, NewLayout(text.toString(), false)).first;
  }
  return {found->second.get(), found->second->lineAt(0), start, start, end, 0};
}

// Moves at by a number of rows, across lines, wrapping those it meets. On false it has stopped at
// the first or last row and at stays there, not where it began; callers count on that to
// overshoot.
bool TLogView::Step(TRowPos& at, qsizetype rows) {
  for (; rows > 0; --rows) {
    if (at.row + 1 < RowsOf(at.line).Rows()) {
      ++at.row;
    } else if (at.line + 1 < store_.LineCount()) {
      at = {at.line + 1, 0};
    } else {
      return false;
    }
  }
  for (; rows < 0; ++rows) {
    if (at.row > 0) {
      --at.row;
    } else if (at.line > 0) {
      --at.line;
      at.row = RowsOf(at.line).Rows() - 1;
    } else {
      return false;
    }
  }
  return true;
}

// After a re-wrap top_ may lie in the middle of a row, so the row that now holds it is looked up
// afresh.
TLogView::TRowPos TLogView::TopRow() {
  top_ = store_.Clamp(top_);
  return {top_.line, RowOf(top_.line, top_.column)};
}

TLogView::TRowPos TLogView::EndTop() {
  const qsizetype last = store_.LineCount() - 1;
  TRowPos top{last, RowsOf(last).Rows() - 1};
  Step(top, -(VisibleRows() - 1));
  return top;
}

// Settles the scroll position as well as reading it. While following, the top is worked out from
// the end on each call, which is how appended lines scroll into view without anyone moving top_.
TLogView::TRowPos TLogView::ShownTop() {
  const TRowPos top = EndTop();
  // Scrolled away, unless the window has since grown to show the end.
  if (!following_ && TopRow() < top) return TopRow();
  following_ = true;
  top_ = {top.line, RowsOf(top.line).starts[top.row]};
  return top;
}

void TLogView::ScrollTo(TRowPos top) {
  const TRowPos end = EndTop();
  // Reaching the end by any scroll turns following back on, and a top beyond the end is pulled
  // back to it.
  following_ = top >= end;
  if (following_) top = end;
  top_ = {top.line, RowsOf(top.line).starts[top.row]};
  update();
}

void TLogView::ScrollBy(qsizetype rows) {
  TRowPos top = ShownTop();
  Step(top, rows);
  ScrollTo(top);
}

// Scrolls as little as it can: a row above becomes the top, a row below the last full one. With 4
// visible rows and the top at row 10 the bottom is 13, so row 15 makes 12 the new top.
void TLogView::ShowPos(TTextPos pos) {
  const TRowPos row{pos.line, RowOf(pos.line, pos.column)};
  const TRowPos top = ShownTop();
  if (row < top) {
    ScrollTo(row);
    return;
  }
  TRowPos bottom = top;
  Step(bottom, VisibleRows() - 1);
  if (row > bottom) {
    TRowPos newTop = row;
    Step(newTop, -(VisibleRows() - 1));
    ScrollTo(newTop);
  }
}

// Walks down from the top row until it meets the position's row; a position off screen gives an
// empty rectangle.
QRect TLogView::CharacterRect(TTextPos pos) {
  pos = store_.Clamp(pos);
  const TRowPos target{pos.line, RowOf(pos.line, pos.column)};
  TRowPos at = ShownTop();
  for (int i = 0; i <= VisibleRows(); ++i) {
    if (at == target) {
      const TRow row = Row(at);
      if (pos.column > row.end) return {};  // in the part of a long line not yet wrapped
      const QPointF origin = RowOrigin(i);
      const qreal x = row.line.cursorToX(static_cast<int>(pos.column - row.offset));
      // The width comes from the next cursor position, which lies to the left in right-to-left
      // text, hence min and qAbs. At the row's end there is no character and the width is 1 pixel.
      qreal next = x;
      if (pos.column < row.end) {
        const TTextPos after = NextCursor(pos, 1);
        next = row.line.cursorToX(static_cast<int>(std::min(after.column, row.end) - row.offset));
      }
      return QRectF(origin.x() + std::min(x, next), origin.y(), std::max<qreal>(1, qAbs(next - x)),
                    rowHeight_)
          .toAlignedRect();
    }
    if (at > target || !Step(at, 1)) break;
  }
  return {};
}

TTextPos TLogView::PosAtPoint(QPoint point) {
  const QPointF origin = RowOrigin(0);
  // A point above the text counts as one row above the top and a point far below as one row past
  // the full ones. Dragging outside therefore scrolls a row per mouse move, through SetCaret and
  // ShowPos.
  const int index = std::clamp(qFloor((point.y() - origin.y()) / rowHeight_), -1, VisibleRows());
  TRowPos at = ShownTop();
  Step(at, index);
  const TRow row = Row(at);
  qsizetype column = row.line.xToCursor(point.x() - origin.x()) + row.offset;
  column = std::clamp(column, row.start, row.end);
  return {at.line, column};
}

// --- painting ---

void TLogView::ScheduleUpdate() {
  // A running timer is left alone; restarting it would let a steady stream of lines put the
  // repaint off again and again.
  if (!repaintTimer_.isActive()) repaintTimer_.start();
}

void TLogView::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  const QRect area = contentsRect();
  painter.fillRect(area, palette().brush(QPalette::Base));
  painter.setClipRect(area);
  painter.setPen(palette().color(QPalette::Text));
  // Done before this paint takes any layout, so none is freed while in use. Finished lines on
  // screen go too and are laid out again below; unfinished ones keep the progress made on them.
  if (rows_.size() > kKeptLayouts) {
    std::erase_if(rows_, [](const auto& entry) { return entry.second.complete; });
  }

  const TTextPos from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
  QTextCharFormat selected;
  selected.setBackground(palette().brush(QPalette::Highlight));
  selected.setForeground(palette().brush(QPalette::HighlightedText));
  const qreal breakWidth = QFontMetricsF(font()).horizontalAdvance(u' ');
  const TRowPos caretRow{caret_.line, RowOf(caret_.line, caret_.column)};

  const auto deadline = std::chrono::steady_clock::now() + kPaintBudget;
  TRowPos at = ShownTop();
  shownLines_ = {at.line, at.line};
  for (int i = 0; i <= VisibleRows(); ++i) {
    shownLines_.second = at.line;
    // The background is already filled, so the rows left over stay blank until the scheduled
    // repaint.
    if (std::chrono::steady_clock::now() > deadline) {
      ScheduleUpdate();
      break;
    }
    const TRow row = Row(at);
    const QPointF origin = RowOrigin(i);
    const QRectF clip(area.left(), origin.y(), area.width(), rowHeight_);
    QList<QTextLayout::FormatRange> selections;
    if (from != to && from.line <= at.line && at.line <= to.line) {
      // Cuts the selection to this row. Columns 10 to 100 against a row from 40 to 80 give 40 to
      // 80; in a long line, where offset is 40, the range passed on is start 0, length 40.
      const qsizetype start = std::max(at.line == from.line ? from.column : 0, row.start);
      const qsizetype end =
          std::min(at.line == to.line ? to.column : store_.LineLength(at.line), row.end);
      if (start < end) {
        selections.push_back(
            {static_cast<int>(start - row.offset), static_cast<int>(end - start), selected});
      }
      // The line break is selected too: a space's width after the line's last row.
      if (at.line < to.line && row.end == store_.LineLength(at.line) &&
          at.row == RowsOf(at.line).Rows() - 1) {
        painter.fillRect(
            QRectF(origin.x() + row.line.naturalTextWidth(), origin.y(), breakWidth, rowHeight_),
            palette().brush(QPalette::Highlight));
      }
    }
    // The layout of a short line holds all its rows, so it is shifted up to bring the wanted one
    // to origin: row 2 at 16 pixels a row moves it up by 32. The clip keeps the other rows out.
    row.layout->draw(&painter, origin - QPointF(0, row.index * rowHeight_), selections, clip);
    if (at == caretRow && hasFocus() && caretShown_) {
      const qreal x = row.line.cursorToX(static_cast<int>(caret_.column - row.offset));
      painter.fillRect(QRectF(origin.x() + x, origin.y(), 1, rowHeight_),
                       palette().brush(QPalette::Text));
    }
    if (!Step(at, 1)) break;
  }
}

void TLogView::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  // One cached short line can speak for all, as they share the same width. When just the height
  // has changed the cache is kept; with no short line at hand it is dropped.
  if (!rows_.empty() && rows_.begin()->second.whole &&
      rows_.begin()->second.whole->lineCount() > 0 &&
      rows_.begin()->second.whole->lineAt(0).width() == WrapWidth()) {
    return;  // the width is what the rows were wrapped at
  }
  ForgetLayouts();
}

void TLogView::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    // Cached layouts hold both the old font and positions worked out from the old rowHeight_, so
    // metrics and cache are renewed together.
    UpdateMetrics();
    ForgetLayouts();
  }
}

// --- the caret and the keys ---

void TLogView::RestartBlink() {
  // Shown at once on each move, so the caret does not blink out while a key repeats.
  caretShown_ = true;
  // The flash time covers on and off together: 1000 ms toggles the caret every 500. With zero
  // there is no timer and the caret stays on.
  const int flash = QApplication::cursorFlashTime();
  if (hasFocus() && flash > 0) {
    blink_.start(flash / 2, this);
  } else {
    blink_.stop();
  }
}

void TLogView::timerEvent(QTimerEvent* event) {
  if (event->timerId() == blink_.timerId()) {
    caretShown_ = !caretShown_;
    update();
    return;
  }
  QFrame::timerEvent(event);
}

void TLogView::focusInEvent(QFocusEvent* event) {
  QFrame::focusInEvent(event);
  RestartBlink();
  update();
}

void TLogView::focusOutEvent(QFocusEvent* event) {
  QFrame::focusOutEvent(event);
  blink_.stop();
  update();
}

void TLogView::NotifyCursor() {
  if (!QAccessible::isActive()) return;
  QAccessibleTextCursorEvent moved(this, ClampToInt(store_.OffsetOf(caret_)));
  QAccessible::updateAccessibility(&moved);
  if (HasSelection()) {
    const TTextPos from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
    QAccessibleTextSelectionEvent selection(this, ClampToInt(store_.OffsetOf(from)),
                                            ClampToInt(store_.OffsetOf(to)));
    QAccessible::updateAccessibility(&selection);
  }
}

// Moves the caret and brings along what depends on it: selection, scroll position, blinking and
// accessibility. Leaving anchor_ behind is what makes a selection. goalX_ is reset, so the next
// vertical move measures its goal afresh.
void TLogView::SetCaret(TTextPos pos, bool select) {
  caret_ = store_.Clamp(pos);
  if (!select) anchor_ = caret_;
  goalX_ = -1;
  ShowPos(caret_);
  RestartBlink();
  NotifyCursor();
  update();
}

// Keeps the horizontal goal over a run of vertical moves. Going down from x = 300 through a row 50
// pixels wide, the caret stops at that row's end, yet returns to 300 on the next long row.
void TLogView::MoveCaretToRow(TRowPos target, bool select) {
  const TRowPos from{caret_.line, RowOf(caret_.line, caret_.column)};
  if (goalX_ < 0) {
    const TRow row = Row(from);
    goalX_ = row.line.cursorToX(static_cast<int>(caret_.column - row.offset));
  }
  // SetCaret resets goalX_, so the goal is held here and put back afterwards.
  const qreal goal = goalX_;
  const TRow row = Row(target);
  qsizetype column = row.line.xToCursor(goal) + row.offset;
  column = std::clamp(column, row.start, row.end);
  // The end of a row that wraps is the start of the next: stay on this one.
  if (column == row.end && row.end < store_.LineLength(target.line) && column > row.start) {
    column = NextCursor({target.line, column}, -1).column;
  }
  SetCaret({target.line, column}, select);
  goalX_ = goal;
}

// Steps by what the user sees as one character, and over a line's edge to the neighbouring line;
// at either end of the text pos comes back unchanged. Looking at 64 characters at most keeps the
// cost independent of the line's length.
TTextPos TLogView::NextCursor(TTextPos pos, int direction) const {
  const QStringView text = store_.Line(pos.line);
  constexpr qsizetype kContext = 64;
  if (direction > 0) {
    if (pos.column >= text.size()) {
      return pos.line + 1 < store_.LineCount() ? TTextPos{pos.line + 1, 0} : pos;
    }
    const qsizetype end = std::min(text.size(), pos.column + kContext);
    const QString window = text.sliced(pos.column, end - pos.column).toString();
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, window);
    const qsizetype next = graphemes.toNextBoundary();
    // A boundary at the window's end counts just when the line ends there too; otherwise the
    // cluster may go on beyond the window.
    if (next > 0 && (next < window.size() || end == text.size()))
      return {pos.line, pos.column + next};
    // Inside a cluster longer than the window: one code point at a time.
    return {pos.line, pos.column + (text[pos.column].isHighSurrogate() ? 2 : 1)};
  }
  if (pos.column == 0) {
    return pos.line > 0 ? TTextPos{pos.line - 1, store_.LineLength(pos.line - 1)} : pos;
  }
  const qsizetype start = std::max<qsizetype>(0, pos.column - kContext);
  const QString window = text.sliced(start, pos.column - start).toString();
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, window);
  graphemes.toEnd();
  const qsizetype previous = graphemes.toPreviousBoundary();
  // Likewise, a boundary at the window's start is real only if the line starts there. Failing
  // that, the step is one code point, both halves of a surrogate pair together.
  if (previous > 0 || (previous == 0 && start == 0)) return {pos.line, start + previous};
  return {pos.line, pos.column - (text[pos.column - 1].isLowSurrogate() && pos.column > 1 ? 2 : 1)};
}

// Forwards it skips the rest of the run and then the spaces; backwards the spaces and then the
// run. In "foo  bar" column 1 leads forwards to 5, and 5 leads back to 0. From a line's edge it
// crosses the line break and no more.
TTextPos TLogView::NextWord(TTextPos pos, int direction) const {
  const QStringView text = store_.Line(pos.line);
  qsizetype column = pos.column;
  if (direction > 0) {
    if (column >= text.size()) return NextCursor(pos, 1);
    const int kind = CharKind(text[column]);
    while (kind != 0 && column < text.size() && CharKind(text[column]) == kind) ++column;
    while (column < text.size() && CharKind(text[column]) == 0) ++column;
    return {pos.line, column};
  }
  if (column == 0) return NextCursor(pos, -1);
  while (column > 0 && CharKind(text[column - 1]) == 0) --column;
  if (column == 0) return {pos.line, 0};
  const int kind = CharKind(text[column - 1]);
  while (column > 0 && CharKind(text[column - 1]) == kind) --column;
  return {pos.line, column};
}

void TLogView::SelectWordAt(TTextPos pos) {
  const QStringView text = store_.Line(pos.line);
  if (text.isEmpty()) return SetCaret(pos, false);
  // A click past the last character takes the run that this character belongs to.
  qsizetype at = std::min(pos.column, text.size() - 1);
  const int kind = CharKind(text[at]);
  qsizetype start = at, end = at;
  while (start > 0 && CharKind(text[start - 1]) == kind) --start;
  while (end < text.size() && CharKind(text[end]) == kind) ++end;
  anchor_ = {pos.line, start};
  SetCaret({pos.line, end}, true);
}

// A selection is deleted whatever the direction. Without one, the range runs from the caret to its
// neighbour; at the edge of the text both are the same and Splice does nothing.
void TLogView::DeleteSelectionOr(int direction, bool word) {
  if (HasSelection()) {
    Splice(std::min(anchor_, caret_), std::max(anchor_, caret_), {}, false);
    return;
  }
  const TTextPos other = word ? NextWord(caret_, direction) : NextCursor(caret_, direction);
  Splice(std::min(caret_, other), std::max(caret_, other), {}, false);
}

void TLogView::Copy() const {
  if (HasSelection()) QGuiApplication::clipboard()->setText(SelectedText());
}

void TLogView::Cut() {
  if (!HasSelection()) return;
  Copy();
  DeleteSelectionOr(1, false);
}

void TLogView::Paste() {
  QString text = QGuiApplication::clipboard()->text();
  if (text.isEmpty()) return;
  // Pairs are replaced first; otherwise "\r\n" would turn into two line breaks.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(u'\r', u'\n');
  Splice(std::min(anchor_, caret_), std::max(anchor_, caret_), text, false);
}

void TLogView::SelectAll() {
  anchor_ = {0, 0};
  // The caret goes to the end of the text, so the view scrolls there as well.
  SetCaret(store_.End(), true);
}

// Compares the key with the platform's own bindings from top to bottom and runs the first match,
// so the order of the table decides when two entries share a shortcut. Returns false for keys it
// has no entry for.
bool TLogView::HandleStandardKey(QKeyEvent* event) {
  using K = QKeySequence;
  const auto rowOf = [this](TTextPos pos) {
    return TRowPos{pos.line, RowOf(pos.line, pos.column)};
  };
  const auto vertical = [&](qsizetype rows, bool select) {
    // A short move still counts: Page Down three rows above the end lands on the last row. The
    // caret jumps to the edge of the text just when it was already on the first or last row.
    TRowPos row = rowOf(caret_);
    // Past the first or the last row: to the start or the end of the text.
    if (!Step(row, rows) && row == rowOf(caret_)) {
      SetCaret(rows < 0 ? TTextPos{} : store_.End(), select);
    } else {
      MoveCaretToRow(row, select);
    }
  };
  const auto rowEdge = [&](bool end, bool select) {
    const TRow row = Row(rowOf(caret_));
    qsizetype column = end ? row.end : row.start;
    // Column 40 of a line broken there belongs to the next row, so End on the row from 0 to 40
    // goes to 39 if the last character is one unit long.
    if (end && row.end < store_.LineLength(caret_.line) && column > row.start) {
      column = NextCursor({caret_.line, column}, -1).column;
    }
    SetCaret({caret_.line, column}, select);
  };
  const auto lineEdge = [&](bool end, bool select) {
    SetCaret({caret_.line, end ? store_.LineLength(caret_.line) : 0}, select);
  };
  // One row less than fits, so a page move keeps a row in common with the page before.
  const int page = std::max(1, VisibleRows() - 1);
  struct TAction {
    K::StandardKey key;
    std::function<void()> run;
  };
  const TAction actions[] = {
      {K::Undo, [&] { Undo(); }},
      {K::Redo, [&] { Redo(); }},
      {K::Copy, [&] { Copy(); }},
      {K::Cut, [&] { Cut(); }},
      {K::Paste, [&] { Paste(); }},
      {K::SelectAll, [&] { SelectAll(); }},
      {K::Delete, [&] { DeleteSelectionOr(1, false); }},
      {K::Backspace, [&] { DeleteSelectionOr(-1, false); }},
      {K::DeleteEndOfWord, [&] { DeleteSelectionOr(1, true); }},
      {K::DeleteStartOfWord, [&] { DeleteSelectionOr(-1, true); }},
      {K::InsertParagraphSeparator,
       [&] { Splice(std::min(anchor_, caret_), std::max(anchor_, caret_), u"\n"_qs, false); }},
      {K::InsertLineSeparator,
       [&] { Splice(std::min(anchor_, caret_), std::max(anchor_, caret_), u"\n"_qs, false); }},
      {K::MoveToNextChar,
       [&] {
         // With a selection the arrow key drops it and goes to its edge instead of stepping on
         // from the caret.
         SetCaret(HasSelection() ? std::max(anchor_, caret_) : NextCursor(caret_, 1), false);
       }},
      {K::MoveToPreviousChar,
       [&] {
         SetCaret(HasSelection() ? std::min(anchor_, caret_) : NextCursor(caret_, -1), false);
       }},
      {K::SelectNextChar, [&] { SetCaret(NextCursor(caret_, 1), true); }},
      {K::SelectPreviousChar, [&] { SetCaret(NextCursor(caret_, -1), true); }},
      {K::MoveToNextWord, [&] { SetCaret(NextWord(caret_, 1), false); }},
      {K::MoveToPreviousWord, [&] { SetCaret(NextWord(caret_, -1), false); }},
      {K::SelectNextWord, [&] { SetCaret(NextWord(caret_, 1), true); }},
      {K::SelectPreviousWord, [&] { SetCaret(NextWord(caret_, -1), true); }},
      {K::MoveToNextLine, [&] { vertical(1, false); }},
      {K::MoveToPreviousLine, [&] { vertical(-1, false); }},
      {K::SelectNextLine, [&] { vertical(1, true); }},
      {K::SelectPreviousLine, [&] { vertical(-1, true); }},
      {K::MoveToNextPage, [&] { vertical(page, false); }},
      {K::MoveToPreviousPage, [&] { vertical(-page, false); }},
      {K::SelectNextPage, [&] { vertical(page, true); }},
      {K::SelectPreviousPage, [&] { vertical(-page, true); }},
      {K::MoveToStartOfLine, [&] { rowEdge(false, false); }},
      {K::MoveToEndOfLine, [&] { rowEdge(true, false); }},
      {K::SelectStartOfLine, [&] { rowEdge(false, true); }},
      {K::SelectEndOfLine, [&] { rowEdge(true, true); }},
      {K::MoveToStartOfBlock, [&] { lineEdge(false, false); }},
      {K::MoveToEndOfBlock, [&] { lineEdge(true, false); }},
      {K::SelectStartOfBlock, [&] { lineEdge(false, true); }},
      {K::SelectEndOfBlock, [&] { lineEdge(true, true); }},
      {K::MoveToStartOfDocument, [&] { SetCaret({}, false); }},
      {K::MoveToEndOfDocument, [&] { SetCaret(store_.End(), false); }},
      {K::SelectStartOfDocument, [&] { SetCaret({}, true); }},
      {K::SelectEndOfDocument, [&] { SetCaret(store_.End(), true); }},
  };
  for (const TAction& action : actions) {
    if (event->matches(action.key)) {
      action.run();
      return true;
    }
  }
  return false;
}

void TLogView::keyPressEvent(QKeyEvent* event) {
  // Tab moves the focus, as in a dialog; it never types into the log.
  if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
    event->ignore();
    return;
  }
  if (HandleStandardKey(event)) {
    event->accept();
    return;
  }
  // Not every platform binds Backspace as a standard key.
  if (event->key() == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier)) {
    DeleteSelectionOr(-1, false);
    event->accept();
    return;
  }
  // Text is tried after the shortcuts, which may carry text of their own. Keys without usable text
  // go to the base class.
  if (IsTypable(event->text())) {
    Splice(std::min(anchor_, caret_), std::max(anchor_, caret_), event->text(), true);
    event->accept();
    return;
  }
  QFrame::keyPressEvent(event);
}

void TLogView::inputMethodEvent(QInputMethodEvent* event) {
  if (!event->commitString().isEmpty()) {
    // Committed text counts as typing, so undo joins it with the letters around it.
    Splice(std::min(anchor_, caret_), std::max(anchor_, caret_), event->commitString(), true);
  }
  event->accept();
}

QVariant TLogView::inputMethodQuery(Qt::InputMethodQuery query) const {
  // CharacterRect is not const because it may wrap lines and settle the scroll position; the text
  // stays as it is.
  auto* self = const_cast<TLogView*>(this);
  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImCursorRectangle:
      return self->CharacterRect(caret_);
    case Qt::ImFont:
      return font();
    case Qt::ImCursorPosition:
      // Cut at the same length as the surrounding text below, so the position stays inside what
      // the input method is given: column 5000 is reported as 2048.
      return static_cast<int>(std::min<qsizetype>(caret_.column, kWrapWindow));
    // The surrounding text covers the caret's line alone, so an anchor on another line is reported
    // as being at the caret.
    case Qt::ImAnchorPosition:
      return static_cast<int>(std::min<qsizetype>(
          anchor_.line == caret_.line ? anchor_.column : caret_.column, kWrapWindow));
    case Qt::ImSurroundingText:
      return store_.Line(caret_.line)
          .first(std::min(store_.LineLength(caret_.line), kWrapWindow))
          .toString();
    case Qt::ImCurrentSelection:
      return HasSelection() && anchor_.line == caret_.line ? SelectedText() : QString();
    case Qt::ImHints:
      return static_cast<int>(Qt::ImhMultiLine);
    default:
      return QFrame::inputMethodQuery(query);
  }
}

// --- the mouse ---

void TLogView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QFrame::mousePressEvent(event);
  dragging_ = true;
  // With Shift the anchor stays, so the click extends the selection up to the point.
  SetCaret(PosAtPoint(event->position().toPoint()), event->modifiers().testFlag(Qt::ShiftModifier));
}

void TLogView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_ || !event->buttons().testFlag(Qt::LeftButton)) return;
  SetCaret(PosAtPoint(event->position().toPoint()), true);
}

void TLogView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QFrame::mouseDoubleClickEvent(event);
  SelectWordAt(PosAtPoint(event->position().toPoint()));
}

void TLogView::wheelEvent(QWheelEvent* event) {
  // One notch of a common wheel is 120: a delta of 240 with 3 lines a notch gives -6 rows,
  // upwards. Smaller deltas, as touchpads send, divide to 0 and move one row in their direction.
  const int steps = event->angleDelta().y() / 120;
  const int rows = steps != 0 ? -steps * QApplication::wheelScrollLines()
                              : (event->angleDelta().y() > 0 ? -1 : 1);
  if (event->angleDelta().y() != 0) ScrollBy(rows);
  event->accept();
}

void TLogView::contextMenuEvent(QContextMenuEvent* event) {
  // The entries and shortcuts of Qt's own text areas.
  const auto tr = [](const char* text) {
    // This is the context under which Qt keeps the menu texts of its own text areas, so its
    // translations apply here.
    return QCoreApplication::translate("QWidgetTextControl", text);
  };
  QMenu menu(this);
  menu.addAction(tr("&Undo"), QKeySequence::Undo, this, &TLogView::Undo)->setEnabled(CanUndo());
  menu.addAction(tr("&Redo"), QKeySequence::Redo, this, &TLogView::Redo)->setEnabled(CanRedo());
  menu.addSeparator();
  menu.addAction(tr("Cu&t"), QKeySequence::Cut, this, &TLogView::Cut)->setEnabled(HasSelection());
  menu.addAction(tr("&Copy"), QKeySequence::Copy, this, &TLogView::Copy)
      ->setEnabled(HasSelection());
  menu.addAction(tr("&Paste"), QKeySequence::Paste, this, &TLogView::Paste)
      ->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
  menu.addAction(tr("Delete"), this, [this] { DeleteSelectionOr(1, false); })
      ->setEnabled(HasSelection());
  menu.addSeparator();
  menu.addAction(tr("Select All"), QKeySequence::SelectAll, this, &TLogView::SelectAll);
  // exec returns when the menu has closed, so the menu can live on the stack, and the enabled
  // states are worked out anew each time it opens.
  menu.exec(event->globalPos());
}
