#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include <QClipboard>
#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QVariant>

#include "logview/AvailableMemory.h"
#include "logview/CaretMotion.h"
#include "logview/EditHistory.h"
#include "logview/LayoutCache.h"
#include "logview/LogDocument.h"
#include "logview/Preedit.h"
#include "logview/Viewport.h"

class QInputMethodEvent;
class QKeyEvent;
class QMenu;
class QMouseEvent;
class QWheelEvent;

// What the user does with the log, as Qt's text areas do it: the caret and the selection,
// the keys, typing and what an input method composes, the mouse, the clipboard and the
// context menu's commands. It edits the document, moves the viewport, and tells the
// widget what to show again; it has no widget of its own, so it takes the widget's events
// and answers in the widget's coordinates.
//
// The caret stays where the user put it while lines arrive, even at the end of the text.
//
// Its keys are in LogControlKeys.cpp, its mouse in LogControlMouse.cpp.
class TLogControl : public QObject {
  Q_OBJECT

 public:
  // How much memory there is to build text in; a test gives its own.
  using TAvailableMemory = std::function<std::int64_t()>;
  TLogControl(TLogDocument& document, TLayoutCache& layout, TViewport& viewport,
              TAvailableMemory availableMemory = AvailableMemory);

  TTextPos Caret() const { return caret_; }
  TTextPos Anchor() const { return anchor_; }
  bool HasSelection() const { return caret_ != anchor_; }
  QString SelectedText() const;
  // Selects from `anchor` to `caret` and shows the caret.
  void Select(TTextPos anchor, TTextPos caret);
  // Scrolls so that `pos` is on screen.
  void ShowPos(TTextPos pos);
  const TPreedit& Preedit() const { return preedit_; }

  // Replaces the text between two places as the user would, with undo.
  void ReplaceAsUser(TTextPos from, TTextPos to, const QString& text);
  void Undo();
  void Redo();
  void Cut();
  void Copy() const;
  void Paste();
  void SelectAll();

  // The start and the end of the row that holds `pos`, as it is shown.
  std::pair<TTextPos, TTextPos> RowAround(TTextPos pos) const { return motion_.RowAround(pos); }
  // The rectangle of the character at `pos`; empty when not on screen.
  QRect CharacterRect(TTextPos pos) const;
  // The caret as an input method sees it: a pixel wide, inside the text being composed
  // while there is some; empty when not on screen.
  QRect CursorRect() const;
  // The place nearest to a point.
  TTextPos PosAtPoint(QPoint point) const;

  // The widget's events. Each answers whether it took the event; one it did not take is
  // the widget's to handle.
  bool KeyPress(const QKeyEvent& event);
  bool InputMethod(const QInputMethodEvent& event);
  // What an input method asks; an invalid answer for what the control does not know.
  QVariant InputMethodQuery(Qt::InputMethodQuery query) const;
  bool MousePress(const QMouseEvent& event);
  bool MouseMove(const QMouseEvent& event);
  bool MouseRelease(const QMouseEvent& event);
  bool MouseDoubleClick(const QMouseEvent& event);
  bool Wheel(const QWheelEvent& event);
  // The entries of Qt's own text areas: undo, redo, cut, copy, paste, delete, select all.
  void AddContextMenuActions(QMenu& menu);

 signals:
  // The caret or the selection moved (or showed again after an edit).
  void caretMoved();
  // What the user asked for would have built more text than memory holds; `why` says so
  // in words for the user, and nothing changed.
  void refused(const QString& why);
  // What the view shows changed otherwise: scrolled, or the text being composed.
  void updateRequested();
  // The text being composed changed, and with it where an input method sees the caret.
  void preeditChanged();

 private:
  // What a drag selects by: characters, or whole words or lines after a double or
  // triple click.
  enum class TUnit { Character, Word, Line };
  using TKind = TEditHistory::TKind;

  void SetCaret(TTextPos pos, bool select);
  void MoveCaretToRow(TRowPos row, bool select);
  void MoveVertically(qsizetype rows, bool select);
  void MovePage(int direction, bool select);
  void MoveToRowEdge(bool end, bool select);
  // Selects the word or the line at `point`, which a drag then extends by.
  void SelectUnitAt(QPoint point, TUnit unit);
  void ExtendSelection(QPoint point);

  // What building the text from `from` to `to` at once (`copies` times, in UTF-16) takes,
  // against the memory available (not looked up for a small text: -1).
  struct TWeight {
    qint64 units, bytes, available;
    bool Fits() const { return available < 0 || bytes < available; }
  };
  TWeight Weigh(TTextPos from, TTextPos to, int copies) const;
  // The same, telling the user with `what` ("copy") when not.
  bool CanBuildOrSay(TTextPos from, TTextPos to, int copies, const QString& what) const;
  void ReplaceSelection(const QString& text, TKind kind);
  void Splice(TTextPos from, TTextPos to, const QString& text, TKind kind);
  void DeleteSelectionOr(TTextPos other, TKind kind);
  void DeleteToEndOfLine();
  void PasteFrom(QClipboard::Mode mode);
  // Offers what is selected to middle clicks elsewhere (the X11 primary selection).
  void OfferSelection() const;
  bool RunStandardKey(const QKeyEvent& event);

  TLogDocument& document_;
  const TLineStore& store_;
  TLayoutCache& layout_;
  TViewport& viewport_;
  TCaretMotion motion_;
  TPreedit preedit_;

  TAvailableMemory availableMemory_;
  TTextPos caret_, anchor_;
  qreal goalX_ = -1;  // where Up and Down aim, kept across rows
  bool dragging_ = false;
  TUnit dragUnit_ = TUnit::Character;
  std::pair<TTextPos, TTextPos> dragOrigin_;  // the word or line first selected
  QElapsedTimer tripleClick_;                 // since the last double click
  QPoint tripleClickPoint_;
};
