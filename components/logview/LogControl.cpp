#include "logview/LogControl.h"

#include <algorithm>
#include <climits>

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>

namespace {

// Line breaks as the log keeps them.
QString WithLineFeeds(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(u'\r', u'\n');
  return text;
}

// The clipboard keeps the text, and hands it on as UTF-8 when it is asked for, beside it.
constexpr int kClipboardCopies = 3;

}  // namespace

TLogControl::TLogControl(TLogDocument& document, TLayoutCache& layout, TViewport& viewport,
                         TAvailableMemory availableMemory)
    : document_(document),
      store_(document.Store()),
      layout_(layout),
      viewport_(viewport),
      motion_(layout),
      availableMemory_(std::move(availableMemory)) {
  // Before anyone who reads the caret hears of the change: it stays inside the text.
  connect(&document, &TLogDocument::textReplaced, this, [this] {
    caret_ = store_.Clamp(caret_);
    anchor_ = store_.Clamp(anchor_);
  });
}

// --- the caret and the selection ---

QString TLogControl::SelectedText() const {
  return store_.Text(std::min(anchor_, caret_), std::max(anchor_, caret_));
}

void TLogControl::Select(TTextPos anchor, TTextPos caret) {
  anchor_ = store_.Clamp(anchor);
  SetCaret(caret, true);
}

void TLogControl::ShowPos(TTextPos pos) {
  viewport_.Show(layout_.RowAt(store_.Clamp(pos)));
  emit updateRequested();
}

void TLogControl::SetCaret(TTextPos pos, bool select) {
  caret_ = store_.Clamp(pos);
  if (!select) anchor_ = caret_;
  goalX_ = -1;
  ShowPos(caret_);
  emit caretMoved();
}

void TLogControl::MoveCaretToRow(TRowPos target, bool select) {
  const qreal goal = goalX_ < 0 ? motion_.XOf(caret_) : goalX_;
  SetCaret(motion_.InRow(target, goal), select);
  goalX_ = goal;  // kept across rows until the caret moves otherwise
}

void TLogControl::MoveVertically(qsizetype rows, bool select) {
  const TRowPos from = layout_.RowAt(caret_);
  TRowPos row = from;
  layout_.Step(row, rows);
  // On the first or the last row the caret stays where it is.
  if (row != from) MoveCaretToRow(row, select);
}

void TLogControl::MovePage(int direction, bool select) {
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
  emit updateRequested();
}

void TLogControl::MoveToRowEdge(bool end, bool select) {
  const auto [start, stop] = motion_.RowAround(caret_);
  SetCaret(end ? stop : start, select);
}

void TLogControl::SelectAll() {
  // The view stays where it is, as in Qt's text areas.
  anchor_ = {0, 0};
  caret_ = store_.End();
  goalX_ = -1;
  emit caretMoved();
}

// --- editing ---

void TLogControl::ReplaceAsUser(TTextPos from, TTextPos to, const QString& text) {
  Splice(from, to, text, TKind::Other);
}

void TLogControl::ReplaceSelection(const QString& text, TKind kind) {
  Splice(anchor_, caret_, text, kind);
}

void TLogControl::Splice(TTextPos from, TTextPos to, const QString& text, TKind kind) {
  // What is removed is kept for undo.
  if (!CanBuildOrSay(std::min(from, to), std::max(from, to), 1, tr("删除"))) return;
  if (const auto end = document_.Edit(from, to, text, kind)) SetCaret(*end, false);
}

TLogControl::TWeight TLogControl::Weigh(TTextPos from, TTextPos to, int copies) const {
  const qint64 units = store_.OffsetOf(to) - store_.OffsetOf(from);
  const qint64 bytes = units * qint64{sizeof(char16_t)} * copies;
  // Small texts are never refused: they cost less than looking.
  return {units, bytes, units < (qint64{1} << 20) ? -1 : availableMemory_()};
}

bool TLogControl::CanBuildOrSay(TTextPos from, TTextPos to, int copies, const QString& what) const {
  const TWeight weight = Weigh(from, to, copies);
  if (weight.Fits()) return true;
  const auto mib = [](qint64 bytes) { return QString::number(bytes >> 20); };
  emit const_cast<TLogControl*>(this)->refused(
      tr("无法%1：选中的文本有 %2 个字符，%1它需要约 %3 MiB 内存，而现在只有 %4 MiB "
         "可用。日志没有改变。")
          .arg(what)
          .arg(weight.units)
          .arg(mib(weight.bytes))
          .arg(mib(weight.available)));
  return false;
}

void TLogControl::Undo() {
  if (const auto caret = document_.Undo()) SetCaret(*caret, false);
}

void TLogControl::Redo() {
  if (const auto caret = document_.Redo()) SetCaret(*caret, false);
}

void TLogControl::DeleteSelectionOr(TTextPos other, TKind kind) {
  if (HasSelection()) return ReplaceSelection({}, TKind::Other);
  Splice(caret_, other, {}, kind);
}

void TLogControl::DeleteToEndOfLine() {
  // From the anchor, as the stock area does, to the end of the caret's line.
  Splice(anchor_, {caret_.line, store_.LineLength(caret_.line)}, {}, TKind::Other);
}

// --- the clipboard ---

void TLogControl::Copy() const {
  if (!HasSelection()) return;
  const auto [from, to] = std::minmax(anchor_, caret_);
  if (!CanBuildOrSay(from, to, kClipboardCopies, tr("复制"))) return;
  QGuiApplication::clipboard()->setText(SelectedText());
}

void TLogControl::Cut() {
  if (!HasSelection()) return;
  const auto [from, to] = std::minmax(anchor_, caret_);
  // Copied, and kept for undo.
  if (!CanBuildOrSay(from, to, kClipboardCopies + 1, tr("剪切"))) return;
  Copy();
  ReplaceSelection({}, TKind::Other);
}

void TLogControl::Paste() { PasteFrom(QClipboard::Clipboard); }

void TLogControl::PasteFrom(QClipboard::Mode mode) {
  const QString text = WithLineFeeds(QGuiApplication::clipboard()->text(mode));
  if (!text.isEmpty()) ReplaceSelection(text, TKind::Other);
}

void TLogControl::OfferSelection() const {
  // What is selected is offered to middle clicks elsewhere, as on X11.
  QClipboard* clipboard = QGuiApplication::clipboard();
  // A selection too long to build at once is not offered: selecting says nothing else.
  if (HasSelection() && clipboard->supportsSelection() &&
      Weigh(std::min(anchor_, caret_), std::max(anchor_, caret_), kClipboardCopies).Fits()) {
    clipboard->setText(SelectedText(), QClipboard::Selection);
  }
}

void TLogControl::AddContextMenuActions(QMenu& menu) {
  const auto tr = [](const char* text) {
    return QCoreApplication::translate("QWidgetTextControl", text);
  };
  menu.addAction(tr("&Undo"), QKeySequence::Undo, this, &TLogControl::Undo)
      ->setEnabled(document_.CanUndo());
  menu.addAction(tr("&Redo"), QKeySequence::Redo, this, &TLogControl::Redo)
      ->setEnabled(document_.CanRedo());
  menu.addSeparator();
  menu.addAction(tr("Cu&t"), QKeySequence::Cut, this, &TLogControl::Cut)
      ->setEnabled(HasSelection());
  menu.addAction(tr("&Copy"), QKeySequence::Copy, this, &TLogControl::Copy)
      ->setEnabled(HasSelection());
  menu.addAction(tr("&Paste"), QKeySequence::Paste, this, &TLogControl::Paste)
      ->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
  menu.addAction(tr("Delete"), this, [this] { ReplaceSelection({}, TKind::Other); })
      ->setEnabled(HasSelection());
  menu.addSeparator();
  menu.addAction(tr("Select All"), QKeySequence::SelectAll, this, &TLogControl::SelectAll);
}

// --- places on screen ---

QRect TLogControl::CharacterRect(TTextPos pos) const {
  pos = store_.Clamp(pos);
  const TRowPos target = layout_.RowAt(pos);
  const std::optional<QPointF> origin = viewport_.ShownRowOrigin(target);
  const TLineLayout::TRow row = layout_.Row(target);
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

QRect TLogControl::CursorRect() const {
  const TRowPos target = layout_.RowAt(caret_);
  const std::optional<QPointF> origin = viewport_.ShownRowOrigin(target);
  const TLineLayout::TRow row = layout_.Row(target);
  if (!origin || caret_.column > row.end) return {};
  QPointF at(origin->x() + motion_.XOf(caret_), origin->y());
  if (!preedit_.IsEmpty()) {
    // Inside the line as it shows with the text being composed, which may wrap anew.
    const bool whole = layout_.WholeLine(caret_.line) != nullptr;
    const auto shown = preedit_.LayOut(layout_.Style(), row, caret_.column);
    const int cursor = static_cast<int>(
        std::clamp<qsizetype>(caret_.column - row.offset + preedit_.Cursor(), 0, INT_MAX));
    const QTextLine line = shown->lineForTextPosition(cursor);
    const qsizetype rowsDown = line.lineNumber() - (whole ? target.row : 0);
    at = QPointF(origin->x() + line.cursorToX(cursor),
                 origin->y() + static_cast<qreal>(rowsDown * layout_.RowHeight()));
  }
  return QRectF(at, QSizeF(1, layout_.RowHeight())).toRect();
}

TTextPos TLogControl::PosAtPoint(QPoint point) const {
  return motion_.InRow(viewport_.RowAtHeight(point.y()), point.x() - viewport_.RowOrigin(0).x());
}
