#include "logview/LogViewAccessible.h"

#include <algorithm>
#include <climits>

#include <QTextBoundaryFinder>

#include "logview/LogView.h"

namespace {

int ToInt(qint64 value) { return static_cast<int>(std::clamp<qint64>(value, 0, INT_MAX)); }

}  // namespace

TLogViewAccessible::TLogViewAccessible(TLogView* view)
    : QAccessibleWidget(view, QAccessible::EditableText) {}

TLogView* TLogViewAccessible::View() const { return static_cast<TLogView*>(widget()); }

QAccessible::State TLogViewAccessible::state() const {
  QAccessible::State state = QAccessibleWidget::state();
  state.editable = true;
  state.multiLine = true;
  state.selectableText = true;
  return state;
}

void* TLogViewAccessible::interface_cast(QAccessible::InterfaceType type) {
  if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
  if (type == QAccessible::EditableTextInterface) {
    return static_cast<QAccessibleEditableTextInterface*>(this);
  }
  return QAccessibleWidget::interface_cast(type);
}

void TLogViewAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
  *startOffset = *endOffset = 0;
  const TLogView* view = View();
  if (selectionIndex != 0 || !view->HasSelection()) return;
  const TLineStore& store = view->Store();
  *startOffset = ToInt(store.OffsetOf(std::min(view->AnchorPos(), view->CaretPos())));
  *endOffset = ToInt(store.OffsetOf(std::max(view->AnchorPos(), view->CaretPos())));
}

int TLogViewAccessible::selectionCount() const { return View()->HasSelection() ? 1 : 0; }

void TLogViewAccessible::addSelection(int startOffset, int endOffset) {
  setSelection(0, startOffset, endOffset);
}

void TLogViewAccessible::removeSelection(int selectionIndex) {
  if (selectionIndex == 0) View()->Select(View()->CaretPos(), View()->CaretPos());
}

void TLogViewAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
  if (selectionIndex != 0) return;
  const TLineStore& store = View()->Store();
  View()->Select(store.PosAt(startOffset), store.PosAt(endOffset));
}

int TLogViewAccessible::cursorPosition() const {
  return ToInt(View()->Store().OffsetOf(View()->CaretPos()));
}

void TLogViewAccessible::setCursorPosition(int position) {
  const TTextPos pos = View()->Store().PosAt(position);
  View()->Select(pos, pos);
}

QString TLogViewAccessible::text(int startOffset, int endOffset) const {
  const TLineStore& store = View()->Store();
  if (endOffset < 0) endOffset = characterCount();
  if (startOffset >= endOffset) return {};
  return store.Text(store.PosAt(startOffset), store.PosAt(endOffset));
}

QString TLogViewAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                         int* startOffset, int* endOffset) const {
  const TLineStore& store = View()->Store();
  const int count = characterCount();
  if (boundaryType == QAccessible::NoBoundary) {
    *startOffset = 0;
    *endOffset = count;
    return text(0, count);
  }
  offset = std::clamp(offset, 0, count);
  const TTextPos pos = store.PosAt(offset);
  const qint64 lineStart = store.OffsetOf({pos.line, 0});
  const QString line = store.Line(pos.line).toString();
  const bool lastLine = pos.line + 1 == store.LineCount();
  qsizetype start = 0, end = line.size() + (lastLine ? 0 : 1);  // a line with its break
  if (boundaryType == QAccessible::CharBoundary || boundaryType == QAccessible::WordBoundary ||
      boundaryType == QAccessible::SentenceBoundary) {
    const auto type = boundaryType == QAccessible::CharBoundary   ? QTextBoundaryFinder::Grapheme
                      : boundaryType == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                  : QTextBoundaryFinder::Sentence;
    if (pos.column >= line.size()) {
      start = line.size();  // the line break, or nothing at the very end
    } else {
      QTextBoundaryFinder finder(type, line);
      finder.setPosition(pos.column);
      start = finder.isAtBoundary() ? pos.column : finder.toPreviousBoundary();
      finder.setPosition(pos.column);
      end = finder.toNextBoundary();
      if (start < 0) start = 0;
      if (end < 0) end = line.size();
    }
  }
  *startOffset = ToInt(lineStart + start);
  *endOffset = ToInt(std::min<qint64>(lineStart + end, count));
  return text(*startOffset, *endOffset);
}

QString TLogViewAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                             int* startOffset, int* endOffset) const {
  int start = 0, end = 0;
  textAtOffset(offset, boundaryType, &start, &end);
  if (start == 0) {
    *startOffset = *endOffset = 0;
    return {};
  }
  return textAtOffset(start - 1, boundaryType, startOffset, endOffset);
}

QString TLogViewAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int* startOffset, int* endOffset) const {
  int start = 0, end = 0;
  textAtOffset(offset, boundaryType, &start, &end);
  if (end >= characterCount()) {
    *startOffset = *endOffset = characterCount();
    return {};
  }
  return textAtOffset(end, boundaryType, startOffset, endOffset);
}

int TLogViewAccessible::characterCount() const { return ToInt(View()->Store().Length()); }

QRect TLogViewAccessible::characterRect(int offset) const {
  TLogView* view = View();
  const QRect rect = view->CharacterRect(view->Store().PosAt(offset));
  if (rect.isEmpty()) return {};
  return QRect(view->mapToGlobal(rect.topLeft()), rect.size());
}

int TLogViewAccessible::offsetAtPoint(const QPoint& point) const {
  TLogView* view = View();
  const QPoint local = view->mapFromGlobal(point);
  if (!view->contentsRect().contains(local)) return -1;
  return ToInt(view->Store().OffsetOf(view->PosAtPoint(local)));
}

void TLogViewAccessible::scrollToSubstring(int startIndex, int endIndex) {
  const TLineStore& store = View()->Store();
  View()->ShowPos(store.PosAt(endIndex));
  View()->ShowPos(store.PosAt(startIndex));
}

QString TLogViewAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
  Q_UNUSED(offset);
  *startOffset = 0;
  *endOffset = characterCount();
  return {};
}

void TLogViewAccessible::deleteText(int startOffset, int endOffset) {
  replaceText(startOffset, endOffset, {});
}

void TLogViewAccessible::insertText(int offset, const QString& text) {
  replaceText(offset, offset, text);
}

void TLogViewAccessible::replaceText(int startOffset, int endOffset, const QString& text) {
  const TLineStore& store = View()->Store();
  View()->ReplaceAsUser(store.PosAt(startOffset), store.PosAt(endOffset), text);
}

QAccessibleInterface* NewLogViewAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String("TLogView") && object && object->isWidgetType()) {
    return new TLogViewAccessible(static_cast<TLogView*>(object));
  }
  return nullptr;
}
