#include "logview/LogView.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>

namespace {

// How long one turn of wrapping long lines may hold the event loop.
constexpr auto kWrapSlice = std::chrono::milliseconds(8);
// How long one paint may take: the first sight of many new glyphs (a screen of Chinese
// characters, say) is slow to draw, so the rows left over are drawn on the next frame.
constexpr auto kPaintBudget = std::chrono::milliseconds(30);
// A flood of appended lines is shown at most once a frame.
constexpr int kFrameMs = 16;

int ClampToInt(qint64 value) { return static_cast<int>(std::clamp<qint64>(value, 0, INT_MAX)); }

}  // namespace

TLogView::TLogView(QWidget* parent, const TLineCodec& codec)
    : QFrame(parent),
      document_(codec),
      layout_(document_),
      viewport_(document_, layout_),
      control_(document_, layout_, viewport_) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  // Not opaque: at some scales the style's frame leaves pixels of its edge to the window's
  // background beneath, as under the stock text area.
  setCursor(Qt::IBeamCursor);
  wrapTimer_.setSingleShot(true);
  wrapTimer_.setInterval(0);
  connect(&wrapTimer_, &QTimer::timeout, this, &TLogView::WrapPending);
  connect(&layout_, &TLayoutCache::wrapNeeded, &wrapTimer_, qOverload<>(&QTimer::start));
  repaintTimer_.setSingleShot(true);
  repaintTimer_.setInterval(kFrameMs);
  connect(&repaintTimer_, &QTimer::timeout, this, &TLogView::Settle);

  // Lines that arrive are shown at the next frame while the view follows the end; the
  // user's edits at once.
  connect(&document_, &TLogDocument::linesAppended, this, [this] {
    if (viewport_.FollowsEnd()) ScheduleSettle();
  });
  connect(&document_, &TLogDocument::textReplaced, this, qOverload<>(&QWidget::update));
  connect(&control_, &TLogControl::caretMoved, this, [this] {
    RestartBlink();
    // An input method shows its candidates beside the caret.
    updateMicroFocus(Qt::ImCursorRectangle);
    update();
  });
  connect(&control_, &TLogControl::preeditChanged, this, [this] {
    updateMicroFocus(Qt::ImCursorRectangle);
    update();
  });
  connect(&control_, &TLogControl::updateRequested, this, qOverload<>(&QWidget::update));
  connect(&control_, &TLogControl::refused, this,
          [this](const QString& why) { QMessageBox::warning(this, window()->windowTitle(), why); });
  UpdateGeometry();
}

TLogView::~TLogView() = default;

QString TLogView::toPlainText() const {
  const TLineStore& store = document_.Store();
  return store.Text({0, 0}, store.End());
}

// --- the rows shown, and the timers that move them ---

void TLogView::UpdateGeometry() {
  const QRect area = contentsRect();
  layout_.SetFont(font());
  layout_.SetWidth(area.width() - 2 * TViewport::kMargin);
  viewport_.SetArea(area);
  Settle();
}

void TLogView::Settle() {
  viewport_.Settle();
  update();
}

void TLogView::ScheduleSettle() {
  if (!repaintTimer_.isActive()) repaintTimer_.start();
}

void TLogView::WrapPending() {
  const auto deadline = std::chrono::steady_clock::now() + kWrapSlice;
  const bool more =
      layout_.WrapPending(deadline, viewport_.Top().line, viewport_.Bottom().line + 1);
  Settle();
  if (more) wrapTimer_.start();
}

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

void TLogView::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  UpdateGeometry();
}

void TLogView::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  if (event->type() == QEvent::FontChange) UpdateGeometry();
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

// --- painting ---

void TLogView::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  const QRect area = contentsRect();
  painter.fillRect(area, palette().brush(QPalette::Base));
  painter.setPen(palette().color(QPalette::Text));
  layout_.Trim(viewport_.Top().line, viewport_.Bottom().line + 1);

  const TTextPos caret = control_.Caret();
  const TTextPos from = std::min(control_.Anchor(), caret), to = std::max(control_.Anchor(), caret);
  const TPreedit& preedit = control_.Preedit();
  QTextCharFormat selected;
  selected.setBackground(palette().brush(QPalette::Highlight));
  selected.setForeground(palette().brush(QPalette::HighlightedText));
  const bool drawCaret = hasFocus() && caretShown_;
  const int rowHeight = layout_.RowHeight();

  const auto deadline = std::chrono::steady_clock::now() + kPaintBudget;
  TRowPos at = viewport_.Top();
  for (int i = 0; viewport_.RowOrigin(i).y() < area.bottom() + 1;) {
    if (std::chrono::steady_clock::now() > deadline) {
      ScheduleSettle();
      break;
    }
    // A line laid out whole is drawn once, from its first row shown to its last; a long
    // line row by row, each from its own layout.
    const TLineLayout::TRow row = layout_.Row(at);
    const bool whole = layout_.WholeLine(at.line) != nullptr;
    const bool caretHere = caret.line == at.line && caret.column >= row.offset &&
                           caret.column <= row.offset + row.layout->text().size() &&
                           (whole || layout_.RowAt(caret) == at);
    // The caret's line (or its row of a long line) with the text being composed inserted:
    // the text after it moves on, onto rows of its own when it no longer fits.
    const std::unique_ptr<QTextLayout> composed =
        caretHere && !preedit.IsEmpty() ? preedit.LayOut(layout_.Style(), row, caret.column)
                                        : nullptr;
    const QTextLayout* drawn = composed ? composed.get() : row.layout;
    const int rows =
        whole ? std::max(1, drawn->lineCount() - static_cast<int>(at.row)) : drawn->lineCount();
    const QPointF origin = viewport_.RowOrigin(i) - QPointF(0, (whole ? at.row : 0) * rowHeight);
    const QRectF shown = QRectF(area).intersected(
        QRectF(area.left(), viewport_.RowOrigin(i).y(), area.width(), rows * rowHeight));
    QList<QTextLayout::FormatRange> selections;
    if (from != to && from.line <= at.line && at.line <= to.line) {
      // The line break is selected too when the selection goes on past the line.
      const qsizetype start = at.line == from.line ? from.column : 0;
      const qsizetype end =
          at.line == to.line ? to.column : document_.Store().LineLength(at.line) + 1;
      if (start < end) {
        selections.push_back({ClampToInt(start - row.offset), ClampToInt(end - start), selected});
      }
    }
    painter.save();
    painter.setClipRect(shown);
    drawn->draw(&painter, origin, selections, shown);
    if (drawCaret && caretHere && (!composed || preedit.CursorShown())) {
      const qsizetype inside = composed ? preedit.Cursor() : 0;
      drawn->drawCursor(&painter, origin, ClampToInt(caret.column - row.offset + inside));
    }
    painter.restore();
    i += rows;
    if (whole) at.row = layout_.Rows(at.line) - 1;
    if (!layout_.Step(at, 1)) break;
  }
}

// --- events, handed to the control ---

void TLogView::keyPressEvent(QKeyEvent* event) {
  if (control_.KeyPress(*event)) return event->accept();
  QFrame::keyPressEvent(event);  // Tab moves the focus on
}

void TLogView::inputMethodEvent(QInputMethodEvent* event) {
  if (control_.InputMethod(*event)) return event->accept();
  event->ignore();
}

QVariant TLogView::inputMethodQuery(Qt::InputMethodQuery query) const {
  const QVariant answer = control_.InputMethodQuery(query);
  return answer.isValid() ? answer : QFrame::inputMethodQuery(query);
}

void TLogView::mousePressEvent(QMouseEvent* event) {
  if (!control_.MousePress(*event)) QFrame::mousePressEvent(event);
}

void TLogView::mouseMoveEvent(QMouseEvent* event) {
  if (!control_.MouseMove(*event)) QFrame::mouseMoveEvent(event);
}

void TLogView::mouseReleaseEvent(QMouseEvent* event) {
  if (!control_.MouseRelease(*event)) QFrame::mouseReleaseEvent(event);
}

void TLogView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!control_.MouseDoubleClick(*event)) QFrame::mouseDoubleClickEvent(event);
}

void TLogView::wheelEvent(QWheelEvent* event) {
  if (control_.Wheel(*event)) return event->accept();
  QFrame::wheelEvent(event);
}

void TLogView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  control_.AddContextMenuActions(menu);
  menu.exec(event->globalPos());
}
