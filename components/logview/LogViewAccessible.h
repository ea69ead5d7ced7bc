#pragma once

#include <climits>
#include <vector>

#include <QAccessibleWidget>
#include <QMetaObject>

#include "logview/LogDocument.h"

class TLogControl;
class TLogView;

// The log as assistive technology sees it: an editable multi-line text whose text, caret,
// selection and characters' places are read from the log itself, a line at a time, so
// that a long log is never copied whole unless all of it is asked for.
//
// Offsets here are ints, so a log longer than `limit` UTF-16 units is seen through a
// window: its newest part, from the first line start that leaves at most `limit` units
// (inside the last line only when that line alone is longer). Every answer and every event
// counts from the window's start, which moves on as lines arrive; a caret or selection
// before it is seen clamped to it, and offsets outside it are refused.
//
// It follows the log's document and control from the moment it exists: it keeps its
// window's start as the text changes, and while assistive technology listens it announces
// each change and each move of the caret. The view knows nothing of it.
class TLogViewAccessible : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
 public:
  static constexpr int kDefaultLimit = INT_MAX;

  explicit TLogViewAccessible(TLogView* view, int limit = kDefaultLimit);
  ~TLogViewAccessible() override;

  int Limit() const { return limit_; }
  // Where the window starts in the whole log.
  qint64 WindowStart() const { return windowStart_; }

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
  // After the text `removed` at `offset` of the whole log became `inserted`: moves the
  // window on and, while assistive technology listens, tells it so.
  void TextReplaced(qint64 offset, QStringView removed, QStringView inserted);
  // Tells where the caret and the selection are now.
  void CaretMoved();
  // The window's offset of a place in the log, clamped to the window.
  int Local(qint64 offset, qint64 start) const;
  // The place in the log of an offset in the window, clamped to the window.
  TTextPos PosAt(int offset, qint64 start) const;
  bool InWindow(int offset) const { return offset >= 0 && offset <= characterCount(); }
  // Sends the event that says `removed` at `position` became `inserted`, if anything did.
  void Tell(int position, const QString& removed, const QString& inserted, int cursor);

  int limit_;
  qint64 windowStart_ = 0;
  std::vector<QMetaObject::Connection> subscriptions_;
};

// Lets assistive technology read and edit every TLogView from now on; a program calls it
// once before it shows one (calling it again does nothing more).
void InstallLogViewAccessibility();
