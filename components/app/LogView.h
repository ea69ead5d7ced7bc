#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include <QBasicTimer>
#include <QFrame>
#include <QString>
#include <QTextLayout>
#include <QTimer>

#include "app/LineStore.h"

// A log that any number of lines can be appended to, fast, in little memory, and that the
// user can still type in, select and copy from, as in a plain text area.
//
// Lines wrap at the view's width at word boundaries, and a word longer than a row is
// broken anywhere. Only the rows on screen are laid out; a line too long to lay out at
// once is wrapped a slice at a time between events, so the window keeps answering. No
// scroll bars: the wheel, the keys and the caret move the view. While the view shows the
// end it follows the lines as they arrive; once the user moves away it stays put.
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
  bool CanUndo() const { return !undo_.empty(); }
  bool CanRedo() const { return !redo_.empty(); }
  void Undo();
  void Redo();

  // True while the view follows the end of the log.
  bool FollowsEnd() const { return following_; }
  // True while some line on screen is still being wrapped.
  bool IsLayoutPending() const;
  // The place shown at the top of the view (the start of its first row).
  TTextPos TopPos() const { return top_; }
  // The rectangle, in this widget, of the character at `pos`; empty when not on screen.
  QRect CharacterRect(TTextPos pos);
  // The place nearest to a point in this widget.
  TTextPos PosAtPoint(QPoint point);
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
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  // How one line falls into rows at the current width.
  struct TLineRows {
    std::vector<qsizetype> starts;  // start of each row; while wrapping, the last is unsure
    bool complete = false;
    qsizetype window = 128;              // of the next slice of a long line
    std::unique_ptr<QTextLayout> whole;  // the line laid out at once, when it is short
    std::unordered_map<qsizetype, std::unique_ptr<QTextLayout>> rowLayouts;  // long lines
    qsizetype Rows() const { return static_cast<qsizetype>(starts.size()) - (complete ? 0 : 1); }
  };
  // One row, ready to draw or measure: its layout, its line there, and the column where
  // the layout's text starts.
  struct TRow {
    QTextLayout* layout;
    QTextLine line;
    qsizetype offset;
    qsizetype start, end;  // columns of the row in its line
    qsizetype index;       // of `line` in `layout`
  };
  struct TRowPos {
    qsizetype line = 0, row = 0;
    friend auto operator<=>(const TRowPos&, const TRowPos&) = default;
  };
  struct TEdit {
    TTextPos from;
    QString removed, inserted;
    bool typing = false;
  };

  TLineRows& RowsOf(qsizetype line);
  void WrapSlice(qsizetype line, TLineRows& rows);
  void WrapPending();
  std::unique_ptr<QTextLayout> NewLayout(const QString& text, bool wrap) const;
  void ForgetLayouts();
  void ForgetLayouts(qsizetype firstLine, qsizetype lastLine, qsizetype newLastLine);
  qsizetype RowOf(qsizetype line, qsizetype column);
  TRow Row(TRowPos at);
  qreal WrapWidth() const;
  int VisibleRows() const;
  QPointF RowOrigin(int index) const;

  TRowPos TopRow();
  TRowPos EndTop();
  bool Step(TRowPos& at, qsizetype rows);
  void ScrollTo(TRowPos top);
  void ScrollBy(qsizetype rows);

  void SetCaret(TTextPos pos, bool select);
  void MoveCaretToRow(TRowPos row, bool select);
  TTextPos NextCursor(TTextPos pos, int direction) const;
  TTextPos NextWord(TTextPos pos, int direction) const;
  void SelectWordAt(TTextPos pos);
  void Splice(TTextPos from, TTextPos to, const QString& text, bool typing);
  void Apply(TTextPos from, TTextPos to, const QString& text);
  // Takes the last edit of `from` back (undo) or makes it again (redo), and moves it to `to`.
  void Replay(std::vector<TEdit>& from, std::vector<TEdit>& to, bool back);
  TRowPos ShownTop();
  void UpdateMetrics();
  void DeleteSelectionOr(int direction, bool word);
  void Copy() const;
  void Paste();
  void Cut();
  void SelectAll();
  bool HandleStandardKey(QKeyEvent* event);
  void ScheduleUpdate();
  void RestartBlink();
  void NotifyCursor();

  TLineStore store_;
  std::unordered_map<qsizetype, TLineRows> rows_;
  QTimer wrapTimer_;     // continues wrapping long lines between events
  QTimer repaintTimer_;  // paints a flood of lines at most once a frame
  QBasicTimer blink_;
  bool caretShown_ = true;
  int rowHeight_ = 1;
  qreal ascent_ = 0;

  TTextPos top_;
  std::pair<qsizetype, qsizetype> shownLines_;  // the first and last line painted last
  bool following_ = true;
  TTextPos caret_, anchor_;
  qreal goalX_ = -1;  // where Up and Down aim, kept across rows
  std::vector<TEdit> undo_, redo_;
  bool dragging_ = false;

  friend class TLogViewAccessible;
};
