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

TLogViewAccessible::TLogViewAccessible(TLogView* view, int limit)
    : QAccessibleWidget(view, QAccessible::EditableText), limit_(std::max(1, limit)) {
  windowStart_ = FindWindowStart();
  const TLogDocument& document = view->Document();
  subscriptions_ = {
      QObject::connect(&document, &TLogDocument::linesAppended, &document,
                       [this](const TLogDocument::TAppended& change) {
                         // The text is only made for a listener.
                         const TLineStore& store = Store();
                         TextReplaced(change.offset, {},
                                      Listening()
                                          ? store.Text(store.PosAt(change.offset), store.End())
                                          : QString());
                       }),
      QObject::connect(&document, &TLogDocument::textReplaced, &document,
                       [this](const TLogDocument::TReplaced& change) {
                         TextReplaced(change.offset, change.removed, change.inserted);
                       }),
      QObject::connect(&view->Control(), &TLogControl::caretMoved, &view->Control(),
                       [this] { CaretMoved(); }),
  };
}

TLogViewAccessible::~TLogViewAccessible() {
  for (const QMetaObject::Connection& subscription : subscriptions_) {
    QObject::disconnect(subscription);
  }
}

bool TLogViewAccessible::Listening() const { return QAccessible::isActive(); }

void TLogViewAccessible::Send(QAccessibleEvent& event) { QAccessible::updateAccessibility(&event); }

TLogView* TLogViewAccessible::View() const { return static_cast<TLogView*>(widget()); }

const TLineStore& TLogViewAccessible::Store() const { return View()->Document().Store(); }

TLogControl& TLogViewAccessible::Control() const { return View()->Control(); }

qint64 TLogViewAccessible::FindWindowStart() const {
  const TLineStore& store = Store();
  const qint64 earliest = store.Length() - limit_;
  if (earliest <= 0) return 0;
  const TTextPos pos = store.PosAt(earliest);
  if (pos.column == 0) return earliest;
  if (pos.line + 1 < store.LineCount()) return store.OffsetOf({pos.line + 1, 0});
  // The last line alone is longer than the window, which then starts inside it: after a
  // surrogate pair, never between its halves.
  return store.Line(pos.line)[pos.column].isLowSurrogate() ? earliest + 1 : earliest;
}

int TLogViewAccessible::Local(qint64 offset, qint64 start) const {
  return ToInt(std::clamp<qint64>(offset - start, 0, Store().Length() - start));
}

TTextPos TLogViewAccessible::PosAt(int offset, qint64 start) const {
  const TLineStore& store = Store();
  return store.PosAt(start + std::clamp<qint64>(offset, 0, store.Length() - start));
}

void TLogViewAccessible::TextReplaced(qint64 offset, QStringView removed, QStringView inserted) {
  const qint64 windowStartBefore = windowStart_;
  windowStart_ = FindWindowStart();
  if (!Listening()) return;
  const TLineStore& store = Store();
  const qint64 start = windowStart_;
  const qint64 shift = inserted.size() - removed.size();
  const auto now = [&store](qint64 from, qint64 to) {
    return from < to ? store.Text(store.PosAt(from), store.PosAt(to)) : QString();
  };
  const int cursor = cursorPosition();
  if (windowStartBefore <= offset && start <= offset) {
    // Both windows start before the change, in text it left as it was: the start moves
    // first, then the change is told where it is.
    if (start != windowStartBefore) {
      const QString moved =
          now(std::min(start, windowStartBefore), std::max(start, windowStartBefore));
      const int length = ToInt(store.Length() - shift - start);
      Tell(0, start > windowStartBefore ? moved : QString(),
           start > windowStartBefore ? QString() : moved, std::min(cursor, length));
    }
    Tell(ToInt(offset - start), removed.toString(), inserted.toString(), cursor);
    return;
  }
  // A window starts inside the change or after it: what each window holds before the text
  // that both end with is replaced at once. `common` is where that text starts, before the
  // change.
  const qint64 removedEnd = offset + removed.size();
  const qint64 common = std::max({windowStartBefore, removedEnd, start - shift});
  QString gone = now(windowStartBefore, offset);
  if (windowStartBefore < removedEnd) {
    gone += removed.sliced(std::max<qint64>(windowStartBefore - offset, 0));
  }
  gone += now(std::max(windowStartBefore, removedEnd) + shift, common + shift);
  Tell(0, gone, now(start, common + shift), cursor);
}

void TLogViewAccessible::Tell(int position, const QString& removed, const QString& inserted,
                              int cursor) {
  if (removed.isEmpty() && inserted.isEmpty()) return;
  if (removed.isEmpty()) {
    QAccessibleTextInsertEvent event(this, position, inserted);
    event.setCursorPosition(cursor);
    Send(event);
  } else if (inserted.isEmpty()) {
    QAccessibleTextRemoveEvent event(this, position, removed);
    event.setCursorPosition(cursor);
    Send(event);
  } else {
    QAccessibleTextUpdateEvent event(this, position, removed, inserted);
    event.setCursorPosition(cursor);
    Send(event);
  }
}

void TLogViewAccessible::CaretMoved() {
  if (!Listening()) return;
  QAccessibleTextCursorEvent moved(this, cursorPosition());
  Send(moved);
  int from = 0, to = 0;
  selection(0, &from, &to);
  if (from < to) {
    QAccessibleTextSelectionEvent selected(this, from, to);
    Send(selected);
  }
}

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
  const TLogControl& control = Control();
  if (selectionIndex != 0 || !control.HasSelection()) return;
  const TLineStore& store = Store();
  const qint64 start = WindowStart();
  // Only the part inside the window is seen; a selection wholly before it is none.
  const int from = Local(store.OffsetOf(std::min(control.Anchor(), control.Caret())), start);
  const int to = Local(store.OffsetOf(std::max(control.Anchor(), control.Caret())), start);
  *startOffset = from;
  *endOffset = to;
}

int TLogViewAccessible::selectionCount() const {
  int from = 0, to = 0;
  selection(0, &from, &to);
  return from < to ? 1 : 0;
}

void TLogViewAccessible::addSelection(int startOffset, int endOffset) {
  setSelection(0, startOffset, endOffset);
}

void TLogViewAccessible::removeSelection(int selectionIndex) {
  if (selectionIndex == 0) Control().Select(Control().Caret(), Control().Caret());
}

void TLogViewAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
  if (selectionIndex != 0) return;
  const qint64 start = WindowStart();
  Control().Select(PosAt(startOffset, start), PosAt(endOffset, start));
}

int TLogViewAccessible::cursorPosition() const {
  // A caret before the window is seen at its start.
  return Local(Store().OffsetOf(Control().Caret()), WindowStart());
}

void TLogViewAccessible::setCursorPosition(int position) {
  const TTextPos pos = PosAt(position, WindowStart());
  Control().Select(pos, pos);
}

QString TLogViewAccessible::text(int startOffset, int endOffset) const {
  const qint64 start = WindowStart();
  const int count = ToInt(Store().Length() - start);
  if (endOffset < 0) endOffset = count;  // to the end, as -1 asks
  endOffset = std::min(endOffset, count);
  if (startOffset < 0 || startOffset >= endOffset) return {};  // nothing before the window
  return Store().Text(PosAt(startOffset, start), PosAt(endOffset, start));
}

QString TLogViewAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                         int* startOffset, int* endOffset) const {
  const TLineStore& store = Store();
  const qint64 windowStart = WindowStart();
  const int count = ToInt(store.Length() - windowStart);
  *startOffset = *endOffset = -1;
  if (offset < 0 || offset > count) return {};  // outside the window: refused
  if (boundaryType == QAccessible::NoBoundary) {
    *startOffset = 0;
    *endOffset = count;
    return text(0, count);
  }
  const TTextPos pos = PosAt(offset, windowStart);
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
        std::tie(start, end) = Control().RowAround(pos);
      } else {
        start.column = 0;
        end.column = line.size();
      }
      break;
    case QAccessible::NoBoundary:
      break;
  }
  // A piece that begins before the window is seen from the window's start.
  *startOffset = Local(store.OffsetOf(start), windowStart);
  *endOffset = Local(store.OffsetOf(end), windowStart);
  return text(*startOffset, *endOffset);
}

QString TLogViewAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                             int* startOffset, int* endOffset) const {
  int start = 0, end = 0;
  textAtOffset(offset, boundaryType, &start, &end);
  if (start < 0) {
    *startOffset = *endOffset = -1;
    return {};
  }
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
  if (start < 0) {
    *startOffset = *endOffset = -1;
    return {};
  }
  const int count = characterCount();
  // The piece that starts after this one ends, past a space or line break between them.
  for (int after = std::max(end, offset + 1); after < count; ++after) {
    const QString piece = textAtOffset(after, boundaryType, startOffset, endOffset);
    if (*startOffset >= end && *startOffset < *endOffset) return piece;
  }
  *startOffset = *endOffset = count;
  return {};
}

int TLogViewAccessible::characterCount() const { return ToInt(Store().Length() - WindowStart()); }

QRect TLogViewAccessible::characterRect(int offset) const {
  if (!InWindow(offset)) return {};
  const QRect rect = Control().CharacterRect(PosAt(offset, WindowStart()));
  if (rect.isEmpty()) return {};
  return QRect(View()->mapToGlobal(rect.topLeft()), rect.size());
}

int TLogViewAccessible::offsetAtPoint(const QPoint& point) const {
  TLogView* view = View();
  const QPoint local = view->mapFromGlobal(point);
  if (!view->contentsRect().contains(local)) return -1;
  const qint64 offset = Store().OffsetOf(Control().PosAtPoint(local)) - WindowStart();
  return offset < 0 ? -1 : ToInt(offset);  // a line before the window has no offset
}

void TLogViewAccessible::scrollToSubstring(int startIndex, int endIndex) {
  const qint64 start = WindowStart();
  Control().ShowPos(PosAt(endIndex, start));
  Control().ShowPos(PosAt(startIndex, start));
}

QString TLogViewAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
  // One font for the whole text, told for the line at the offset, as Qt's text areas tell it.
  const TLogView* view = View();
  const TLineStore& store = Store();
  *startOffset = *endOffset = -1;
  if (!InWindow(offset)) return {};
  const qint64 windowStart = WindowStart();
  const TTextPos pos = PosAt(offset, windowStart);
  *startOffset = Local(store.OffsetOf({pos.line, 0}), windowStart);
  *endOffset = Local(store.OffsetOf({pos.line, store.LineLength(pos.line)}), windowStart);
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
  // An offset outside the window names no text that assistive technology was shown.
  if (!InWindow(startOffset) || !InWindow(endOffset)) return;
  const qint64 start = WindowStart();
  Control().ReplaceAsUser(PosAt(startOffset, start), PosAt(endOffset, start), text);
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
