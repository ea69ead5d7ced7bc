#pragma once

#include <optional>

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QFrame>
#include <QPoint>
#include <QString>
#include <QTimer>

#include "logview/CaretMotion.h"
#include "logview/EditHistory.h"
#include "logview/LineStore.h"
#include "logview/Preedit.h"
#include "logview/RowLayout.h"
#include "logview/Viewport.h"

// A log that any number of lines can be appended to, fast, in little memory, and that the
// user can still type in, select and copy from, as in a plain text area.
//
// The text is kept in a TLineStore, wrapped into rows by a TRowLayout (only the rows on
// screen), shown from the row a TViewport says, and the user's edits are kept by a
// TEditHistory; TCaretMotion says where the caret goes, and TPreedit what an input method
// is composing there. This widget takes the events,
// runs the keys and draws. No scroll bars: the wheel, the keys and the caret move the
// view.
//
// Undo and redo act on the user's own edits only: appended lines never enter the history,
// and undoing never removes or changes them.
class TLogView : public QFrame {
  Q_OBJECT

 public:
  explicit TLogView(QWidget* parent = nullptr);
  ~TLogView() override;

  // `lines` joined by '\n', appended after the last line (an empty log takes the first in
  // its own empty line).
  void AppendLines(QStringView lines);

  const TLineStore& Store() const { return store_; }
  qsizetype LineCount() const { return store_.LineCount(); }
  QString toPlainText() const;

  TTextPos CaretPos() const { return caret_; }
  TTextPos AnchorPos() const { return anchor_; }
  bool HasSelection() const { return caret_ != anchor_; }
  QString SelectedText() const;
  // Selects from `anchor` to `caret` and shows the caret.
  void Select(TTextPos anchor, TTextPos caret);

  // Replaces the text between two places as the user would, with undo.
  void ReplaceAsUser(TTextPos from, TTextPos to, const QString& text);
  bool CanUndo() const { return history_.CanUndo(); }
  bool CanRedo() const { return history_.CanRedo(); }
  void Undo();
  void Redo();

  // True while the view follows the end of the log.
  bool FollowsEnd() const { return viewport_.FollowsEnd(); }
  // True until what the view shows is laid out: lines that arrived but are not yet looked
  // at, or a line on screen still being wrapped.
  bool IsLayoutPending() const { return repaintTimer_.isActive() || layout_.IsPending(); }
  // The place shown at the top of the view (the start of its first row).
  TTextPos TopPos() const { return viewport_.TopPos(); }
  // The start and the end of the row that holds `pos`, as it is shown.
  std::pair<TTextPos, TTextPos> RowAround(TTextPos pos) const;
  // The rectangle, in this widget, of the character at `pos`; empty when not on screen.
  QRect CharacterRect(TTextPos pos) const;
  // The caret as an input method sees it: a pixel wide, inside the text being composed
  // while there is some; empty when not on screen.
  QRect CursorRect() const;
  // The place nearest to a point in this widget.
  TTextPos PosAtPoint(QPoint point) const;
  // Scrolls so that `pos` is on screen.
  void ShowPos(TTextPos pos);

 signals:
  // After lines were appended or the user changed the text.
  void linesChanged(qsizetype lineCount);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  // What a drag selects by: characters, or whole words or lines after a double or
  // triple click.
  enum class TUnit { Character, Word, Line };
  using TKind = TEditHistory::TKind;

  void UpdateGeometry();
  QPointF RowOrigin(int index) const;
  // The top left of `target` on screen; nothing when it is not shown.
  std::optional<QPointF> ShownRowOrigin(TRowPos target) const;
  void WrapPending();
  void Settle();

  void SetCaret(TTextPos pos, bool select);
  void MoveCaretToRow(TRowPos row, bool select);
  void MoveVertically(qsizetype rows, bool select);
  void MovePage(int direction, bool select);
  void MoveToRowEdge(bool end, bool select);
  // Selects the word or the line at `point`, which a drag then extends by.
  void SelectUnitAt(QPoint point, TUnit unit);
  void ExtendSelection(QPoint point);

  void ReplaceSelection(const QString& text, TKind kind);
  void Splice(TTextPos from, TTextPos to, const QString& text, TKind kind);
  void Apply(TTextPos from, TTextPos to, const QString& text);
  void Replay(const TEdit& edit, bool back);
  void DeleteSelectionOr(TTextPos other, TKind kind);
  void DeleteToEndOfLine();
  void Copy() const;
  void Paste();
  void Cut();
  void SelectAll();
  // Offers what is selected to middle clicks elsewhere (the X11 primary selection).
  void OfferSelection();
  bool HandleStandardKey(QKeyEvent* event);

  void ScheduleUpdate();
  void RestartBlink();
  void NotifyCursor();

  TLineStore store_;
  TRowLayout layout_;
  TViewport viewport_;
  TCaretMotion motion_;
  TEditHistory history_;
  TPreedit preedit_;
  QTimer wrapTimer_;     // continues wrapping long lines between events
  QTimer repaintTimer_;  // follows and paints a flood of lines at most once a frame
  QBasicTimer blink_;
  bool caretShown_ = true;

  TTextPos caret_, anchor_;
  qreal goalX_ = -1;  // where Up and Down aim, kept across rows
  bool dragging_ = false;
  TUnit dragUnit_ = TUnit::Character;
  std::pair<TTextPos, TTextPos> dragOrigin_;  // the word or line first selected
  QElapsedTimer tripleClick_;                 // since the last double click
  QPoint tripleClickPoint_;
};
