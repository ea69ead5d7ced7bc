// The log control's mouse: clicks that place the caret and select words and lines, drags
// that extend the selection, the middle click that pastes, and the wheel.
#include "logview/LogControl.h"

#include <algorithm>

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethod>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWheelEvent>

void TLogControl::SelectUnitAt(QPoint point, TUnit unit) {
  const TTextPos pos = PosAtPoint(point);
  dragUnit_ = unit;
  dragOrigin_ = unit == TUnit::Line ? motion_.LineAround(pos) : motion_.WordAround(pos);
  anchor_ = dragOrigin_.first;
  SetCaret(dragOrigin_.second, true);
}

void TLogControl::ExtendSelection(QPoint point) {
  const TTextPos pos = PosAtPoint(point);
  std::optional<TCaretMotion::TRange> selection;
  switch (dragUnit_) {
    case TUnit::Character:
      return SetCaret(pos, true);
    case TUnit::Word:
      selection = motion_.ExtendByWords(dragOrigin_, pos, point.x() - viewport_.RowOrigin(0).x());
      break;
    case TUnit::Line:
      selection = motion_.ExtendByLines(dragOrigin_, pos);
      break;
  }
  if (!selection) return;
  anchor_ = selection->first;
  SetCaret(selection->second, true);
}

bool TLogControl::MousePress(const QMouseEvent& event) {
  // As in Qt's text areas, a click types what is being composed before it moves the caret.
  if (!preedit_.IsEmpty()) QGuiApplication::inputMethod()->commit();
  if (event.button() == Qt::MiddleButton) return true;  // pastes on release
  if (event.button() != Qt::LeftButton) return false;
  const QPoint point = event.position().toPoint();
  dragging_ = true;
  const bool tripleClick =
      tripleClick_.isValid() &&
      tripleClick_.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
      (point - tripleClickPoint_).manhattanLength() <
          QGuiApplication::styleHints()->startDragDistance();
  tripleClick_.invalidate();
  if (tripleClick) {
    SelectUnitAt(point, TUnit::Line);
    return true;
  }
  const bool extend = event.modifiers().testFlag(Qt::ShiftModifier);
  if (!extend) dragUnit_ = TUnit::Character;
  if (extend && dragUnit_ != TUnit::Character) {
    ExtendSelection(point);
  } else {
    SetCaret(PosAtPoint(point), extend);
  }
  return true;
}

bool TLogControl::MouseMove(const QMouseEvent& event) {
  if (!dragging_ || !event.buttons().testFlag(Qt::LeftButton)) return false;
  ExtendSelection(event.position().toPoint());
  return true;
}

bool TLogControl::MouseRelease(const QMouseEvent& event) {
  if (event.button() == Qt::LeftButton) {
    dragging_ = false;
    OfferSelection();
    return true;
  }
  if (event.button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
    SetCaret(PosAtPoint(event.position().toPoint()), false);
    PasteFrom(QClipboard::Selection);
    return true;
  }
  return false;
}

bool TLogControl::MouseDoubleClick(const QMouseEvent& event) {
  if (event.button() != Qt::LeftButton) return false;
  dragging_ = true;
  SelectUnitAt(event.position().toPoint(), TUnit::Word);
  tripleClick_.start();
  tripleClickPoint_ = event.position().toPoint();
  return true;
}

bool TLogControl::Wheel(const QWheelEvent& event) {
  const int delta = event.angleDelta().y();
  if (delta == 0) return true;
  qsizetype rows = 0;
  if (event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) {
    // With Ctrl or Shift held, a page a notch and never more than a page, as Qt's scroll
    // bars take it.
    const qsizetype page = viewport_.FullRows();
    rows = -std::clamp<qsizetype>(static_cast<qsizetype>(delta / 120.0 * page), -page, page);
  } else {
    const int steps = delta / 120;
    rows = steps != 0 ? -steps * QGuiApplication::styleHints()->wheelScrollLines()
                      : (delta > 0 ? -1 : 1);
  }
  viewport_.ScrollBy(rows);
  emit updateRequested();
  return true;
}
