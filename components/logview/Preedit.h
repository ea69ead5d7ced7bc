#pragma once

#include <memory>

#include <QList>
#include <QString>
#include <QTextLayout>

#include "logview/LineLayout.h"

class QInputMethodEvent;

// The text an input method is composing (the preedit), shown where the caret is as Qt's
// text areas show it: inserted at the caret in the input method's formats (an underline,
// as a rule), the text after it moved on, and the caret inside it where the input method
// puts it. It is only shown: the store never holds it, and committing it is an edit.
class TPreedit {
 public:
  // Takes what an input method's event says is being composed now. True when what is
  // shown changes.
  bool Update(const QInputMethodEvent& event);
  void Clear() { *this = {}; }

  bool IsEmpty() const { return text_.isEmpty(); }
  const QString& Text() const { return text_; }
  // The caret's place in the text being composed, and whether it is drawn there.
  int Cursor() const { return cursor_; }
  bool CursorShown() const { return cursorShown_; }

  // The text of `row`'s layout (a whole line, or one row of a long line) as it shows with
  // the text being composed inserted at `column` of its line, wrapped at the view's width:
  // the text after it moves on, onto rows of its own when it no longer fits. Its places
  // count the inserted text.
  std::unique_ptr<QTextLayout> LayOut(const TLayoutStyle& style, const TLineLayout::TRow& row,
                                      qsizetype column) const;

 private:
  QString text_;
  int cursor_ = 0;
  bool cursorShown_ = true;
  QList<QTextLayout::FormatRange> formats_;  // in the text being composed
};
