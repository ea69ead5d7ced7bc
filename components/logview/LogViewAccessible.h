#pragma once

#include <climits>
#include <utility>
#include <vector>

#include <QAccessibleWidget>
#include <QMetaObject>
#include <QObject>
#include <QRect>

#include "logview/LogDocument.h"

class TLogControl;
class TLogView;
class TViewport;

// The log as assistive technology sees it: an editable multi-line text whose text, caret,
// selection and characters' places are read from the log itself, a line at a time, so
// that a long log is never copied whole.
//
// Offsets here are ints, and a screen reader's requests are answered on the window's
// thread, so what it can address and what one answer carries are bounded:
// - A log longer than `limit` UTF-16 units is seen through a window: its newest part, from
//   the first line start that leaves at most `limit` units (inside the last line only when
//   that line alone is longer). Every answer and every event counts from the window's
//   start, which moves on as lines arrive; a caret or selection before it is seen clamped
//   to it, and offsets outside it are refused. Qt's bridge asks for the rectangle of every
//   offset of a range one at a time, so `limit` bounds that loop.
// - One answer carries at most `answerBound` units: a longer range ends at the end of the
//   last line that ends within the bound, else at the bound (never between the halves of a
//   surrogate pair). A word or a sentence is looked for within that reach of the offset,
//   and the piece before or after one within that reach of it.
//
// It follows the log's document and control from the moment it exists: it keeps its
// window's start as the text changes, and while assistive technology listens it announces
// each change and each move of the caret. The view knows nothing of it.
class TLogViewAccessible : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
 public:
  static constexpr int kDefaultLimit = 2 << 20;
  static constexpr int kDefaultAnswerBound = 512 << 10;

  explicit TLogViewAccessible(TLogView* view, int limit = kDefaultLimit,
                              int answerBound = kDefaultAnswerBound);
  ~TLogViewAccessible() override;

  int Limit() const { return limit_; }
  int AnswerBound() const { return answerBound_; }
  // Where the window starts in the whole log.
  qint64 WindowStart() const;

  QAccessible::State state() const override;
  void* interface_cast(QAccessible::InterfaceType type) override;

  // QAccessibleTextInterface
  void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
  int selectionCount() const override;
  void addSelection(int startOffset, int endOffset) override;
  void removeSelection(int selectionIndex) override;
  void setSelection(int selectionIndex, int startOffset, int endOffset) override;
  int cursorPosition() const override;
  void setCursorPosition(int position) override;
  QString text(int startOffset, int endOffset) const override;
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                           int* endOffset) const override;
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                          int* endOffset) const override;
  QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                       int* endOffset) const override;
  int characterCount() const override;
  QRect characterRect(int offset) const override;
  int offsetAtPoint(const QPoint& point) const override;
  void scrollToSubstring(int startIndex, int endIndex) override;
  QString attributes(int offset, int* startOffset, int* endOffset) const override;

  // QAccessibleEditableTextInterface
  void deleteText(int startOffset, int endOffset) override;
  void insertText(int offset, const QString& text) override;
  void replaceText(int startOffset, int endOffset, const QString& text) override;

 protected:
  virtual bool Listening() const;
  virtual void Send(QAccessibleEvent& event);

 private:
  TLogView* View() const;
  const TLineStore& Store() const;
  TLogControl& Control() const;
  // Where the window starts now: the newest part of the log that `limit_` units hold.
  qint64 FindWindowStart() const;
  // After the text `removed` at `offset` of the whole log became the `inserted` units
  // there: moves the window on and, while assistive technology listens, tells it so. Only
  // what the windows hold is read from the log, so that a batch far longer than the window
  // costs no more than the window.
  void TextReplaced(qint64 offset, QStringView removed, qint64 inserted);
  // Tells where the caret and the selection are now.
  void CaretMoved();
  // The window's offset of a place in the log, clamped to the window.
  int Local(qint64 offset, qint64 start) const;
  // The place in the log of an offset in the window, clamped to the window.
  TTextPos PosAt(int offset, qint64 start) const;
  bool InWindow(int offset) const { return offset >= 0 && offset <= characterCount(); }
  // The piece of `type` at `offset` of the window, before any bound; {-1, -1} outside it.
  std::pair<int, int> Piece(int offset, QAccessible::TextBoundaryType type) const;
  // The first offset from `offset` on (the last from it back) that is no gap between pieces
  // of `type`, looking no further than `limit`; `limit` when there is none.
  int SkipGapForward(int offset, QAccessible::TextBoundaryType type, int limit) const;
  int SkipGapBackward(int offset, QAccessible::TextBoundaryType type, int limit) const;
  // The text of the piece from `start` to `end`, cut to the answer bound around `around`
  // when longer, with where it starts and ends.
  QString Answer(int start, int end, int around, int* startOffset, int* endOffset) const;
  // Where an answer from `start` ends when `end` is past the answer bound.
  int BoundedEnd(int start, int end) const;
  // The runs of the window's offsets that may be on screen, in order: every other offset's
  // rectangle is empty. Found once and kept until the event loop runs again or the text or
  // the view moves, so that asking for the rectangle of each offset of a long range, as
  // Qt's bridge does, costs a comparison or two for each.
  struct TShown {
    bool valid = false;
    TTextPos top;
    QRect area;
    std::vector<std::pair<int, int>> runs;  // first and last offset
    std::size_t hint = 0;                   // the run that the last offset asked for was in
  };
  bool MayBeShown(int offset) const;
  // Sends the event that says `removed` at `position` became `inserted`, if anything did.
  void Tell(int position, const QString& removed, const QString& inserted, int cursor);

  // What the last announcement told as removed and inserted: its memory serves the next
  // one, so that lines far longer than the window, announced one after another, cost no
  // fresh memory each (every page of it a fault).
  QString removedText_, insertedText_;
  int limit_;
  int answerBound_;
  // Found when asked for: nobody may ask while lines pour in, and finding it can mean
  // making the UTF-16 of the block it falls in. While assistive technology listens, it is
  // found at every change, to tell how it moved.
  mutable qint64 windowStart_ = 0;
  mutable bool windowStartKnown_ = false;
  const TViewport* viewport_;
  mutable TShown shown_;
  // Forgets what was shown when the event loop next runs; its queued calls go with it.
  mutable QObject turn_;
  std::vector<QMetaObject::Connection> subscriptions_;
};

// Lets assistive technology read and edit every TLogView from now on; a program calls it
// once before it shows one (calling it again does nothing more).
void InstallLogViewAccessibility();
