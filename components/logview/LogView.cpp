#include "logview/LogView.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>

#include "logview/LogViewAccessible.h"

namespace {

constexpr int kMargin = TViewport::kMargin;
// How long one turn of wrapping long lines may hold the event loop.
constexpr auto kWrapSlice = std::chrono::milliseconds(8);
// How long one paint may take: the first sight of many new glyphs (a screen of Chinese
// characters, say) is slow to draw, so the rows left over are drawn on the next frame.
constexpr auto kPaintBudget = std::chrono::milliseconds(30);
// A flood of appended lines is shown at most once a frame.
constexpr int kFrameMs = 16;

int ClampToInt(qint64 value) { return static_cast<int>(std::clamp<qint64>(value, 0, INT_MAX)); }

// Line breaks as the log keeps them.
QString WithLineFeeds(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(u'\r', u'\n');
  return text;
}

}  // namespace

TLogView::TLogView(QWidget* parent)
    : QFrame(parent),
      layout_(store_, [this] { wrapTimer_.start(); }),
      viewport_(layout_),
      motion_(store_, layout_) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::IBeamCursor);
  wrapTimer_.setSingleShot(true);
  wrapTimer_.setInterval(0);
  connect(&wrapTimer_, &QTimer::timeout, this, &TLogView::WrapPending);
  repaintTimer_.setSingleShot(true);
  repaintTimer_.setInterval(kFrameMs);
  connect(&repaintTimer_, &QTimer::timeout, this, &TLogView::Settle);
  UpdateGeometry();
}

TLogView::~TLogView() = default;

// --- the text ---

void TLogView::AppendLines(QStringView lines) {
  const qint64 offset = store_.Length();
  TLogViewAccessible* accessible = TLogViewAccessible::ListeningTo(this);
  const qint64 windowStart = accessible ? accessible->WindowStart() : 0;
  // Into an empty log the first line goes on the empty line, unless the user's history
  // could put text back there.
  const bool fill = store_.IsEmpty() && history_.IsEmpty();
  if (fill) {
    store_.FillEmpty(lines);
    layout_.LinesReplaced(0, 0, 0);
  } else {
    store_.AppendLines(lines);
  }
  if (accessible) {
    accessible->TextReplaced(windowStart, offset, {},
                             fill ? lines.toString() : u'\n' + lines.toString());
  }
  emit linesChanged(store_.LineCount());
  if (viewport_.FollowsEnd()) ScheduleUpdate();
}

QString TLogView::toPlainText() const { return store_.Text({0, 0}, store_.End()); }

QString TLogView::SelectedText() const {
  return store_.Text(std::min(anchor_, caret_), std::max(anchor_, caret_));
}

void TLogView::Select(TTextPos anchor, TTextPos caret) {
  anchor_ = store_.Clamp(anchor);
  SetCaret(store_.Clamp(caret), true);
}

void TLogView::ReplaceAsUser(TTextPos from, TTextPos to, const QString& text) {
  from = store_.Clamp(from);
  to = store_.Clamp(to);
  Splice(std::min(from, to), std::max(from, to), text, TKind::Other);
}

void TLogView::ReplaceSelection(const QString& text, TKind kind) {
  Splice(std::min(anchor_, caret_), std::max(anchor_, caret_), text, kind);
}

void TLogView::Splice(TTextPos from, TTextPos to, const QString& text, TKind kind) {
  QString removed = store_.Text(from, to);
  if (removed.isEmpty() && text.isEmpty()) return;
  history_.Record({from, std::move(removed), text}, kind);
  Apply(from, to, text);
  SetCaret(TLineStore::EndOf(from, text), false);
}

void TLogView::Apply(TTextPos from, TTextPos to, const QString& text) {
  TLogViewAccessible* accessible = TLogViewAccessible::ListeningTo(this);
  const qint64 windowStart = accessible ? accessible->WindowStart() : 0;
  const qint64 offset = accessible ? store_.OffsetOf(from) : 0;
  const QString removed = accessible ? store_.Text(from, to) : QString();
  const TTextPos end = store_.Replace(from, to, text);
  layout_.LinesReplaced(from.line, to.line, end.line);
  viewport_.LinesReplaced(to.line, end.line);
  caret_ = store_.Clamp(caret_);
  anchor_ = store_.Clamp(anchor_);
  if (accessible) accessible->TextReplaced(windowStart, offset, removed, text);
  emit linesChanged(store_.LineCount());
  Settle();
}

void TLogView::Undo() {
  if (const auto edit = history_.Undo()) Replay(*edit, true);
}

void TLogView::Redo() {
  if (const auto edit = history_.Redo()) Replay(*edit, false);
}

void TLogView::Replay(const TEdit& edit, bool back) {
  const QString& now = back ? edit.inserted : edit.removed;
  const QString& then = back ? edit.removed : edit.inserted;
  Apply(edit.from, TLineStore::EndOf(edit.from, now), then);
  SetCaret(TLineStore::EndOf(edit.from, then), false);
}

// --- rows and the view ---

void TLogView::UpdateGeometry() {
  const QRect area = contentsRect();
  layout_.SetFont(font());
  layout_.SetWidth(area.width() - 2 * kMargin);
  viewport_.SetHeight(area.height());
  Settle();
}

void TLogView::Settle() {
  viewport_.Settle();
  update();
}

QPointF TLogView::RowOrigin(int index) const {
  const QRect area = contentsRect();
  return QPointF(area.left() + kMargin,
                 area.top() + viewport_.TopMargin() + index * layout_.RowHeight());
}

void TLogView::WrapPending() {
  const auto deadline = std::chrono::steady_clock::now() + kWrapSlice;
  const bool more =
      layout_.WrapPending(deadline, viewport_.Top().line, viewport_.Bottom().line + 1);
  Settle();
  if (more) wrapTimer_.start();
}

void TLogView::ShowPos(TTextPos pos) {
  viewport_.Show(layout_.RowAt(store_.Clamp(pos)));
  update();
}

std::pair<TTextPos, TTextPos> TLogView::RowAround(TTextPos pos) const {
  return motion_.RowAround(pos);
}

std::optional<QPointF> TLogView::ShownRowOrigin(TRowPos target) const {
  TRowPos at = viewport_.Top();
  if (target < at) return std::nullopt;
  int index = 0;
  // Rows are counted down the screen only, however far below the target lies.
  const int shown = viewport_.FullRows() + 1;
  while (at < target && index < shown && layout_.Step(at, 1)) ++index;
  const QPointF origin = RowOrigin(index);
  if (at != target || origin.y() > contentsRect().bottom()) return std::nullopt;
  return origin;
}

QRect TLogView::CharacterRect(TTextPos pos) const {
  pos = store_.Clamp(pos);
  const TRowPos target = layout_.RowAt(pos);
  const std::optional<QPointF> origin = ShownRowOrigin(target);
  const TRowLayout::TRow row = layout_.Row(target);
  // Not on screen, or in the part of a long line not yet wrapped.
  if (!origin || pos.column > row.end) return {};
  const qreal x = motion_.XOf(pos);
  const qreal next =
      pos.column < row.end
          ? row.line.cursorToX(static_cast<int>(
                std::min(motion_.NextCharacter(pos, 1).column, row.end) - row.offset))
          : x;
  return QRectF(origin->x() + std::min(x, next), origin->y(), std::max<qreal>(1, qAbs(next - x)),
                layout_.RowHeight())
      .toAlignedRect();
}

QRect TLogView::CursorRect() const {
  const TRowPos target = layout_.RowAt(caret_);
  const std::optional<QPointF> origin = ShownRowOrigin(target);
  const TRowLayout::TRow row = layout_.Row(target);
  if (!origin || caret_.column > row.end) return {};
  QPointF at(origin->x() + motion_.XOf(caret_), origin->y());
  if (!preedit_.IsEmpty()) {
    // Inside the line as it shows with the text being composed, which may wrap anew.
    const bool whole = layout_.WholeLine(caret_.line) != nullptr;
    const auto shown = preedit_.LayOut(layout_, row, caret_.column);
    const int cursor = ClampToInt(caret_.column - row.offset + preedit_.Cursor());
    const QTextLine line = shown->lineForTextPosition(cursor);
    const qsizetype rowsDown = line.lineNumber() - (whole ? target.row : 0);
    at = QPointF(origin->x() + line.cursorToX(cursor),
                 origin->y() + static_cast<qreal>(rowsDown * layout_.RowHeight()));
  }
  return QRectF(at, QSizeF(1, layout_.RowHeight())).toRect();
}

TTextPos TLogView::PosAtPoint(QPoint point) const {
  const QPointF origin = RowOrigin(0);
  TRowPos at = viewport_.Top();
  layout_.Step(at, qFloor((point.y() - origin.y()) / layout_.RowHeight()));
  return motion_.InRow(at, point.x() - origin.x());
}

// --- painting ---

void TLogView::ScheduleUpdate() {
  if (!repaintTimer_.isActive()) repaintTimer_.start();
}

void TLogView::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  const QRect area = contentsRect();
  painter.fillRect(area, palette().brush(QPalette::Base));
  painter.setPen(palette().color(QPalette::Text));
  layout_.Trim(viewport_.Top().line, viewport_.Bottom().line + 1);

  const TTextPos from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
  QTextCharFormat selected;
  selected.setBackground(palette().brush(QPalette::Highlight));
  selected.setForeground(palette().brush(QPalette::HighlightedText));
  const bool drawCaret = hasFocus() && caretShown_;
  const int rowHeight = layout_.RowHeight();

  const auto deadline = std::chrono::steady_clock::now() + kPaintBudget;
  TRowPos at = viewport_.Top();
  for (int i = 0; RowOrigin(i).y() < area.bottom() + 1;) {
    if (std::chrono::steady_clock::now() > deadline) {
      ScheduleUpdate();
      break;
    }
    // A line laid out whole is drawn once, from its first row shown to its last; a long
    // line row by row, each from its own layout.
    const TRowLayout::TRow row = layout_.Row(at);
    const bool whole = layout_.WholeLine(at.line) != nullptr;
    const bool caretHere = caret_.line == at.line && caret_.column >= row.offset &&
                           caret_.column <= row.offset + row.layout->text().size() &&
                           (whole || layout_.RowAt(caret_) == at);
    // The caret's line (or its row of a long line) with the text being composed inserted:
    // the text after it moves on, onto rows of its own when it no longer fits.
    const std::unique_ptr<QTextLayout> composed =
        caretHere && !preedit_.IsEmpty() ? preedit_.LayOut(layout_, row, caret_.column) : nullptr;
    const QTextLayout* drawn = composed ? composed.get() : row.layout;
    const int rows =
        whole ? std::max(1, drawn->lineCount() - static_cast<int>(at.row)) : drawn->lineCount();
    const QPointF origin = RowOrigin(i) - QPointF(0, (whole ? at.row : 0) * rowHeight);
    const QRectF shown = QRectF(area).intersected(
        QRectF(area.left(), RowOrigin(i).y(), area.width(), rows * rowHeight));
    QList<QTextLayout::FormatRange> selections;
    if (from != to && from.line <= at.line && at.line <= to.line) {
      // The line break is selected too when the selection goes on past the line.
      const qsizetype start = at.line == from.line ? from.column : 0;
      const qsizetype end = at.line == to.line ? to.column : store_.LineLength(at.line) + 1;
      if (start < end) {
        selections.push_back({ClampToInt(start - row.offset), ClampToInt(end - start), selected});
      }
    }
    painter.save();
    painter.setClipRect(shown);
    drawn->draw(&painter, origin, selections, shown);
    if (drawCaret && caretHere && (!composed || preedit_.CursorShown())) {
      const qsizetype inside = composed ? preedit_.Cursor() : 0;
      drawn->drawCursor(&painter, origin, ClampToInt(caret_.column - row.offset + inside));
    }
    painter.restore();
    i += rows;
    if (whole) at.row = layout_.Rows(at.line) - 1;
    if (!layout_.Step(at, 1)) break;
  }
}

void TLogView::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  UpdateGeometry();
}

void TLogView::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  if (event->type() == QEvent::FontChange) UpdateGeometry();
}

// --- the caret and the keys ---

void TLogView::RestartBlink() {
  caretShown_ = true;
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
  // An input method shows its candidates beside the caret.
  updateMicroFocus(Qt::ImCursorRectangle);
  // Assistive technology counts in ints, so it is told in the offsets of its window.
  if (TLogViewAccessible* accessible = TLogViewAccessible::ListeningTo(this)) {
    accessible->CaretMoved();
  }
}

void TLogView::SetCaret(TTextPos pos, bool select) {
  caret_ = store_.Clamp(pos);
  if (!select) anchor_ = caret_;
  goalX_ = -1;
  ShowPos(caret_);
  RestartBlink();
  NotifyCursor();
}

void TLogView::OfferSelection() {
  // What is selected is offered to middle clicks elsewhere, as on X11.
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (HasSelection() && clipboard->supportsSelection()) {
    clipboard->setText(SelectedText(), QClipboard::Selection);
  }
}

void TLogView::MoveCaretToRow(TRowPos target, bool select) {
  const qreal goal = goalX_ < 0 ? motion_.XOf(caret_) : goalX_;
  SetCaret(motion_.InRow(target, goal), select);
  goalX_ = goal;  // kept across rows until the caret moves otherwise
}

void TLogView::MoveVertically(qsizetype rows, bool select) {
  const TRowPos from = layout_.RowAt(caret_);
  TRowPos row = from;
  layout_.Step(row, rows);
  // On the first or the last row the caret stays where it is.
  if (row != from) MoveCaretToRow(row, select);
}

void TLogView::MovePage(int direction, bool select) {
  // As Qt's text areas: the view moves a page and the caret keeps its place on screen; at
  // the first or the last page the caret goes to the first or the last row.
  ShowPos(caret_);
  const TRowPos top = viewport_.Top();
  const TRowPos caretRow = layout_.RowAt(caret_);
  const int rowHeight = layout_.RowHeight();
  qsizetype onScreen = 0;
  for (TRowPos at = top; at < caretRow && layout_.Step(at, 1);) ++onScreen;
  const qsizetype caretY = viewport_.TopMargin() + onScreen * rowHeight;
  TRowPos target = caretRow;
  const qsizetype last = store_.LineCount() - 1;
  if (direction > 0 && viewport_.Bottom() >= TRowPos{last, layout_.Rows(last) - 1}) {
    layout_.Step(target, LLONG_MAX / 2);
  } else if (direction < 0 && top == TRowPos{}) {
    target = {};
  } else {
    TRowPos newTop = top;
    layout_.Step(newTop, direction * viewport_.FullRows());
    viewport_.ScrollTo(newTop);
    // The row now at the caret's height: the first at or below it going down, the last at
    // or above it going up.
    const qsizetype fromTop = caretY - viewport_.TopMargin();
    target = viewport_.Top();
    layout_.Step(target, direction > 0 ? (fromTop + rowHeight - 1) / rowHeight
                                       : std::max<qsizetype>(0, fromTop) / rowHeight);
  }
  if (target != caretRow) MoveCaretToRow(target, select);
  update();
}

void TLogView::MoveToRowEdge(bool end, bool select) {
  const auto [start, stop] = motion_.RowAround(caret_);
  SetCaret(end ? stop : start, select);
}

void TLogView::SelectUnitAt(QPoint point, TUnit unit) {
  const TTextPos pos = PosAtPoint(point);
  dragUnit_ = unit;
  dragOrigin_ = unit == TUnit::Line ? motion_.LineAround(pos) : motion_.WordAround(pos);
  anchor_ = dragOrigin_.first;
  SetCaret(dragOrigin_.second, true);
}

void TLogView::ExtendSelection(QPoint point) {
  const TTextPos pos = PosAtPoint(point);
  std::optional<TCaretMotion::TRange> selection;
  switch (dragUnit_) {
    case TUnit::Character:
      return SetCaret(pos, true);
    case TUnit::Word:
      selection = motion_.ExtendByWords(dragOrigin_, pos, point.x() - RowOrigin(0).x());
      break;
    case TUnit::Line:
      selection = motion_.ExtendByLines(dragOrigin_, pos);
      break;
  }
  if (!selection) return;
  anchor_ = selection->first;
  SetCaret(selection->second, true);
}

void TLogView::DeleteSelectionOr(TTextPos other, TKind kind) {
  if (HasSelection()) return ReplaceSelection({}, TKind::Other);
  Splice(std::min(caret_, other), std::max(caret_, other), {}, kind);
}

void TLogView::DeleteToEndOfLine() {
  // From the anchor, as the stock area does, to the end of the caret's line.
  const TTextPos end{caret_.line, store_.LineLength(caret_.line)};
  Splice(std::min(anchor_, end), std::max(anchor_, end), {}, TKind::Other);
}

void TLogView::Copy() const {
  if (HasSelection()) QGuiApplication::clipboard()->setText(SelectedText());
}

void TLogView::Cut() {
  if (!HasSelection()) return;
  Copy();
  ReplaceSelection({}, TKind::Other);
}

void TLogView::Paste() {
  const QString text = WithLineFeeds(QGuiApplication::clipboard()->text());
  if (!text.isEmpty()) ReplaceSelection(text, TKind::Other);
}

void TLogView::SelectAll() {
  // The view stays where it is, as in Qt's text areas.
  anchor_ = {0, 0};
  caret_ = store_.End();
  goalX_ = -1;
  RestartBlink();
  NotifyCursor();
  update();
}

// --- the mouse ---

void TLogView::mousePressEvent(QMouseEvent* event) {
  // As in Qt's text areas, a click types what is being composed before it moves the caret.
  if (!preedit_.IsEmpty()) QGuiApplication::inputMethod()->commit();
  if (event->button() == Qt::MiddleButton) return;  // pastes on release
  if (event->button() != Qt::LeftButton) return QFrame::mousePressEvent(event);
  const TTextPos pos = PosAtPoint(event->position().toPoint());
  dragging_ = true;
  const bool tripleClick =
      tripleClick_.isValid() &&
      tripleClick_.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
      (event->position().toPoint() - tripleClickPoint_).manhattanLength() <
          QApplication::startDragDistance();
  tripleClick_.invalidate();
  if (tripleClick) return SelectUnitAt(event->position().toPoint(), TUnit::Line);
  const bool extend = event->modifiers().testFlag(Qt::ShiftModifier);
  if (!extend) dragUnit_ = TUnit::Character;
  if (extend && dragUnit_ != TUnit::Character) return ExtendSelection(event->position().toPoint());
  SetCaret(pos, extend);
}

void TLogView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_ || !event->buttons().testFlag(Qt::LeftButton)) return;
  ExtendSelection(event->position().toPoint());
}

void TLogView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    dragging_ = false;
    OfferSelection();
    return;
  }
  if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
    SetCaret(PosAtPoint(event->position().toPoint()), false);
    const QString text = WithLineFeeds(QGuiApplication::clipboard()->text(QClipboard::Selection));
    if (!text.isEmpty()) ReplaceSelection(text, TKind::Other);
    return;
  }
  QFrame::mouseReleaseEvent(event);
}

void TLogView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QFrame::mouseDoubleClickEvent(event);
  dragging_ = true;
  SelectUnitAt(event->position().toPoint(), TUnit::Word);
  tripleClick_.start();
  tripleClickPoint_ = event->position().toPoint();
}

void TLogView::wheelEvent(QWheelEvent* event) {
  const int steps = event->angleDelta().y() / 120;
  const int rows = steps != 0 ? -steps * QApplication::wheelScrollLines()
                              : (event->angleDelta().y() > 0 ? -1 : 1);
  if (event->angleDelta().y() != 0) {
    viewport_.ScrollBy(rows);
    update();
  }
  event->accept();
}

void TLogView::contextMenuEvent(QContextMenuEvent* event) {
  // The entries and shortcuts of Qt's own text areas.
  const auto tr = [](const char* text) {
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
  menu.addAction(tr("Delete"), this, [this] { ReplaceSelection({}, TKind::Other); })
      ->setEnabled(HasSelection());
  menu.addSeparator();
  menu.addAction(tr("Select All"), QKeySequence::SelectAll, this, &TLogView::SelectAll);
  menu.exec(event->globalPos());
}
