#include "logview/LogViewAccessible.h"

#include <algorithm>
#include <climits>
#include <tuple>

#include <QAccessible>
#include <QTextBoundaryFinder>

#include "logview/LogView.h"
#include "logview/TextBoundaries.h"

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
  const TLogView* view = View();
  const TLineStore& store = view->Store();
  const int count = characterCount();
  if (boundaryType == QAccessible::NoBoundary) {
    *startOffset = 0;
    *endOffset = count;
    return text(0, count);
  }
  offset = std::clamp(offset, 0, count);
  const TTextPos pos = store.PosAt(offset);
  const QStringView line = store.Line(pos.line);
  // Each kind of piece is read from the line that holds the offset, never from more.
  TTextPos start = pos, end = pos;
  switch (boundaryType) {
    case QAccessible::CharBoundary:
      if (pos.column < line.size()) {
        end.column = text_boundaries::NextCharacter(line, pos.column);
      } else if (pos.line + 1 < store.LineCount()) {
        end = {pos.line + 1, 0};  // the line break
      }
      break;
    case QAccessible::WordBoundary:
      std::tie(start.column, end.column) = text_boundaries::WordAt(line, pos.column);
      break;
    case QAccessible::SentenceBoundary: {
      const QString text = line.toString();
      QTextBoundaryFinder finder(QTextBoundaryFinder::Sentence, text);
      finder.setPosition(pos.column);
      start.column = finder.isAtBoundary() ? pos.column : finder.toPreviousBoundary();
      finder.setPosition(pos.column);
      end.column = finder.toNextBoundary();
      if (start.column < 0) start.column = 0;
      if (end.column < 0) end.column = line.size();
      break;
    }
    case QAccessible::LineBoundary:
    case QAccessible::ParagraphBoundary:
      // A line is a row as it is shown; a paragraph, the whole line.
      if (boundaryType == QAccessible::LineBoundary) {
        std::tie(start, end) = view->RowAround(pos);
      } else {
        start.column = 0;
        end.column = line.size();
      }
      break;
    case QAccessible::NoBoundary:
      break;
  }
  *startOffset = ToInt(store.OffsetOf(start));
  *endOffset = ToInt(store.OffsetOf(end));
  return text(*startOffset, *endOffset);
}

QString TLogViewAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                             int* startOffset, int* endOffset) const {
  int start = 0, end = 0;
  textAtOffset(offset, boundaryType, &start, &end);
  // The piece that ends before this one starts, past a space or line break between them.
  for (int before = start - 1; before >= 0; --before) {
    const QString piece = textAtOffset(before, boundaryType, startOffset, endOffset);
    if (*endOffset <= start && *startOffset < *endOffset) return piece;
  }
  *startOffset = *endOffset = 0;
  return {};
}

QString TLogViewAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int* startOffset, int* endOffset) const {
  int start = 0, end = 0;
  textAtOffset(offset, boundaryType, &start, &end);
  const int count = characterCount();
  // The piece that starts after this one ends, past a space or line break between them.
  for (int after = std::max(end, offset + 1); after < count; ++after) {
    const QString piece = textAtOffset(after, boundaryType, startOffset, endOffset);
    if (*startOffset >= end && *startOffset < *endOffset) return piece;
  }
  *startOffset = *endOffset = count;
  return {};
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
  // One font for the whole text, told for the line at the offset, as Qt's text areas tell it.
  const TLogView* view = View();
  const TLineStore& store = view->Store();
  const TTextPos pos = store.PosAt(std::clamp(offset, 0, characterCount()));
  *startOffset = ToInt(store.OffsetOf({pos.line, 0}));
  *endOffset = ToInt(store.OffsetOf({pos.line, store.LineLength(pos.line)}));
  const QFont font = view->font();
  const qreal points = font.pointSizeF() > 0
                           ? font.pointSizeF()
                           : font.pixelSize() * 72.0 / std::max(1, view->logicalDpiY());
  return QStringLiteral(
             "font-family:\"%1\";font-size:%2pt;font-weight:%3;font-style:%4;"
             "text-position:baseline;text-align:left;")
      .arg(
          font.family(), QString::number(points),
          font.weight() == QFont::Bold     ? QStringLiteral("bold")
          : font.weight() == QFont::Normal ? QStringLiteral("normal")
                                           : QString::number(font.weight()),
          font.style() == QFont::StyleNormal ? QStringLiteral("normal") : QStringLiteral("italic"));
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

namespace {

// The interface of a TLogView, none for anything else.
QAccessibleInterface* NewLogViewAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String("TLogView") && object && object->isWidgetType()) {
    return new TLogViewAccessible(static_cast<TLogView*>(object));
  }
  return nullptr;
}

}  // namespace

void InstallLogViewAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(&NewLogViewAccessible);
    return true;
  }();
  Q_UNUSED(installed);
}
