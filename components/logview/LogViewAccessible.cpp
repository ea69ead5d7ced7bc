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

TLogViewAccessible::TLogViewAccessible(TLogView* view, int limit, int answerBound)
    : QAccessibleWidget(view, QAccessible::EditableText),
      limit_(std::max(1, limit)),
      answerBound_(std::max(2, answerBound)),
      viewport_(&view->Viewport()) {
  const TLogDocument& document = view->Document();
  subscriptions_ = {
      QObject::connect(&document, &TLogDocument::linesAppended, &document,
                       [this](const TLogDocument::TAppended& change) {
                         TextReplaced(change.offset, {}, Store().Length() - change.offset);
                       }),
      QObject::connect(&document, &TLogDocument::textReplaced, &document,
                       [this](const TLogDocument::TReplaced& change) {
                         TextReplaced(change.offset, change.removed, change.inserted.size());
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

qint64 TLogViewAccessible::WindowStart() const {
  if (!windowStartKnown_) {
    windowStart_ = FindWindowStart();
    windowStartKnown_ = true;
  }
  return windowStart_;
}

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

void TLogViewAccessible::TextReplaced(qint64 offset, QStringView removed, qint64 inserted) {
  shown_.valid = false;
  if (!Listening()) {
    windowStartKnown_ = false;
    return;
  }
  const qint64 windowStartBefore = WindowStart();
  windowStart_ = FindWindowStart();
  const TLineStore& store = Store();
  const qint64 start = windowStart_;
  const qint64 shift = inserted - removed.size();
  // The text between two offsets, into one of the buffers that serve each time.
  const auto into = [&store](QString& text, qint64 from, qint64 to) -> const QString& {
    if (from < to) {
      store.TextInto(text, store.PosAt(from), store.PosAt(to));
    } else {
      text.resize(0);
    }
    return text;
  };
  const int cursor = cursorPosition();
  if (windowStartBefore <= offset && start <= offset) {
    // Both windows start before the change, in text it left as it was: the start moves
    // first, then the change is told where it is.
    if (start != windowStartBefore) {
      const QString& moved = into(removedText_, std::min(start, windowStartBefore),
                                  std::max(start, windowStartBefore));
      const int length = ToInt(store.Length() - shift - start);
      Tell(0, start > windowStartBefore ? moved : QString(),
           start > windowStartBefore ? QString() : moved, std::min(cursor, length));
    }
    Tell(ToInt(offset - start), removed.toString(), into(insertedText_, offset, offset + inserted),
         cursor);
    return;
  }
  // A window starts inside the change or after it: what each window holds before the text
  // that both end with is replaced at once. `common` is where that text starts, before the
  // change.
  const qint64 removedEnd = offset + removed.size();
  const qint64 common = std::max({windowStartBefore, removedEnd, start - shift});
  QString& gone = removedText_;
  into(gone, windowStartBefore, offset);
  if (windowStartBefore < removedEnd) {
    gone += removed.sliced(std::max<qint64>(windowStartBefore - offset, 0));
  }
  if (const qint64 from = std::max(windowStartBefore, removedEnd) + shift; from < common + shift) {
    gone += store.Text(store.PosAt(from), store.PosAt(common + shift));
  }
  Tell(0, gone, into(insertedText_, start, common + shift), cursor);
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
  shown_.valid = false;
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
  const int count = characterCount();
  if (endOffset < 0) endOffset = count;  // to the end, as -1 asks
  endOffset = std::min(endOffset, count);
  if (startOffset < 0 || startOffset >= endOffset) return {};  // nothing before the window
  int start = 0, end = 0;
  return Answer(startOffset, endOffset, startOffset, &start, &end);
}

int TLogViewAccessible::BoundedEnd(int start, int end) const {
  if (qint64(end) - start <= answerBound_) return end;
  const TLineStore& store = Store();
  const qint64 windowStart = WindowStart();
  const int cut = start + answerBound_;
  const TTextPos at = PosAt(cut, windowStart);
  // The end of the last line that ends within the bound, so that lines stay whole.
  const int lineEnd = at.column == store.LineLength(at.line) ? cut : cut - int(at.column) - 1;
  if (lineEnd > start) return lineEnd;
  // One line longer than the bound: cut inside it, never between the halves of a pair.
  const QStringView line = store.Line(at.line);
  return at.column > 0 && line[at.column].isLowSurrogate() && line[at.column - 1].isHighSurrogate()
             ? cut - 1
             : cut;
}

QString TLogViewAccessible::Answer(int start, int end, int around, int* startOffset,
                                   int* endOffset) const {
  if (qint64(end) - start > answerBound_ && qint64(around) - start >= answerBound_ / 2) {
    // A piece longer than the bound is cut around the offset it was asked for: from the
    // line start after half the bound before it if there is one, else from there.
    const TLineStore& store = Store();
    const qint64 windowStart = WindowStart();
    start = around - answerBound_ / 2;
    const TTextPos at = PosAt(start, windowStart);
    const QStringView line = store.Line(at.line);
    if (at.column > 0 && at.line + 1 < store.LineCount() &&
        store.OffsetOf({at.line + 1, 0}) - windowStart <= around) {
      start = Local(store.OffsetOf({at.line + 1, 0}), windowStart);
    } else if (at.column > 0 && at.column < line.size() && line[at.column].isLowSurrogate() &&
               line[at.column - 1].isHighSurrogate()) {
      ++start;
    }
  }
  end = BoundedEnd(start, end);
  *startOffset = start;
  *endOffset = end;
  const qint64 windowStart = WindowStart();
  return Store().Text(PosAt(start, windowStart), PosAt(end, windowStart));
}

std::pair<int, int> TLogViewAccessible::Piece(int offset,
                                              QAccessible::TextBoundaryType boundaryType) const {
  const TLineStore& store = Store();
  const qint64 windowStart = WindowStart();
  const int count = ToInt(store.Length() - windowStart);
  if (offset < 0 || offset > count) return {-1, -1};  // outside the window: refused
  if (boundaryType == QAccessible::NoBoundary) return {0, count};
  const TTextPos pos = PosAt(offset, windowStart);
  const QStringView line = store.Line(pos.line);
  // Each kind of piece is read from the line that holds the offset, never from more, and a
  // word or a sentence from no more of it than an answer carries either side.
  const qsizetype from = std::max<qsizetype>(0, pos.column - answerBound_);
  const QStringView stretch =
      line.sliced(from, std::min(line.size(), pos.column + answerBound_) - from);
  const qsizetype column = pos.column - from;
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
      std::tie(start.column, end.column) = text_boundaries::WordAt(stretch, column);
      start.column += from;
      end.column += from;
      break;
    case QAccessible::SentenceBoundary: {
      QTextBoundaryFinder finder(QTextBoundaryFinder::Sentence, stretch.data(),
                                 static_cast<int>(stretch.size()));
      finder.setPosition(static_cast<int>(column));
      const qsizetype previous = finder.isAtBoundary() ? column : finder.toPreviousBoundary();
      finder.setPosition(static_cast<int>(column));
      const qsizetype next = finder.toNextBoundary();
      start.column = from + std::max<qsizetype>(previous, 0);
      end.column = next < 0 ? from + stretch.size() : from + next;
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
  return {Local(store.OffsetOf(start), windowStart), Local(store.OffsetOf(end), windowStart)};
}

QString TLogViewAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                         int* startOffset, int* endOffset) const {
  const auto [start, end] = Piece(offset, boundaryType);
  *startOffset = start;
  *endOffset = end;
  if (start < 0 || start >= end) return {};
  return Answer(start, end, offset, startOffset, endOffset);
}

// Between words: spaces and line breaks; between other pieces but characters: line breaks.
int TLogViewAccessible::SkipGapForward(int offset, QAccessible::TextBoundaryType type,
                                       int limit) const {
  if (type == QAccessible::CharBoundary || offset >= limit) return offset;
  const TLineStore& store = Store();
  TTextPos pos = PosAt(offset, WindowStart());
  while (offset < limit) {
    const QStringView line = store.Line(pos.line);
    while (type == QAccessible::WordBoundary && pos.column < line.size() &&
           line[pos.column].isSpace() && offset < limit) {
      ++pos.column;
      ++offset;
    }
    if (pos.column < line.size() || pos.line + 1 >= store.LineCount()) return offset;
    pos = {pos.line + 1, 0};  // over the line break
    ++offset;
  }
  return limit;
}

int TLogViewAccessible::SkipGapBackward(int offset, QAccessible::TextBoundaryType type,
                                        int limit) const {
  if (type == QAccessible::CharBoundary || offset < limit) return offset;
  const TLineStore& store = Store();
  TTextPos pos = PosAt(offset, WindowStart());
  while (offset >= limit) {
    const QStringView line = store.Line(pos.line);
    const bool gap = pos.column >= line.size() ||
                     (type == QAccessible::WordBoundary && line[pos.column].isSpace());
    if (!gap) return offset;
    if (pos.column > 0) {
      --pos.column;
    } else if (pos.line > 0) {
      pos = {pos.line - 1, store.LineLength(pos.line - 1)};
    } else {
      break;
    }
    --offset;
  }
  return limit - 1;
}

QString TLogViewAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                             int* startOffset, int* endOffset) const {
  const auto [start, end] = Piece(offset, boundaryType);
  if (start < 0) {
    *startOffset = *endOffset = -1;
    return {};
  }
  // The piece that ends before this one starts, past the spaces or line breaks between
  // them, looked for within an answer's reach.
  const int limit = std::max(0, start - answerBound_);
  for (int before = start - 1; before >= limit;) {
    before = SkipGapBackward(before, boundaryType, limit);
    if (before < limit) break;
    const auto [from, to] = Piece(before, boundaryType);
    if (to <= start && from < to) return Answer(from, to, from, startOffset, endOffset);
    before = std::min(before, from) - 1;
  }
  *startOffset = *endOffset = 0;
  return {};
}

QString TLogViewAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int* startOffset, int* endOffset) const {
  const auto [start, end] = Piece(offset, boundaryType);
  if (start < 0) {
    *startOffset = *endOffset = -1;
    return {};
  }
  const int count = characterCount();
  // The piece that starts after this one ends, past the spaces or line breaks between
  // them, looked for within an answer's reach.
  const int limit = ToInt(std::min<qint64>(count, qint64(end) + answerBound_));
  for (int after = std::max(end, offset + 1); after < limit;) {
    after = SkipGapForward(after, boundaryType, limit);
    if (after >= limit) break;
    const auto [from, to] = Piece(after, boundaryType);
    if (from >= end && from < to) return Answer(from, to, from, startOffset, endOffset);
    if (to > after) {
      after = to;
    } else {
      // No row holds it: the rest of a long line not wrapped yet. On from the next line.
      const TTextPos pos = PosAt(after, WindowStart());
      after = pos.line + 1 < Store().LineCount()
                  ? Local(Store().OffsetOf({pos.line + 1, 0}), WindowStart())
                  : limit;
    }
  }
  *startOffset = *endOffset = count;
  return {};
}

int TLogViewAccessible::characterCount() const { return ToInt(Store().Length() - WindowStart()); }

bool TLogViewAccessible::MayBeShown(int offset) const {
  TShown& shown = shown_;
  if (!shown.valid || shown.top != viewport_->TopPos() || shown.area != viewport_->Area()) {
    const TLineStore& store = Store();
    const qint64 windowStart = WindowStart();
    shown.top = viewport_->TopPos();
    shown.area = viewport_->Area();
    shown.runs.clear();
    shown.hint = 0;
    for (const auto& [from, to] : viewport_->ShownRows()) {
      const qint64 first = store.OffsetOf(from) - windowStart;
      const qint64 last = store.OffsetOf(to) - windowStart;
      if (last < 0) continue;  // before the window
      if (!shown.runs.empty() && shown.runs.back().second + 1 >= first) {
        shown.runs.back().second = ToInt(last);
      } else {
        shown.runs.emplace_back(ToInt(first), ToInt(last));
      }
    }
    shown.valid = true;
    QMetaObject::invokeMethod(
        &turn_, [this] { shown_.valid = false; }, Qt::QueuedConnection);
  }
  const auto& runs = shown.runs;
  if (runs.empty() || offset < runs.front().first || offset > runs.back().second) return false;
  // The offsets come in order, so the run is the last one or the next.
  if (offset < runs[shown.hint].first) shown.hint = 0;
  while (shown.hint + 1 < runs.size() && runs[shown.hint].second < offset) ++shown.hint;
  return offset >= runs[shown.hint].first && offset <= runs[shown.hint].second;
}

QRect TLogViewAccessible::characterRect(int offset) const {
  if (!MayBeShown(offset) || !InWindow(offset)) return {};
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
