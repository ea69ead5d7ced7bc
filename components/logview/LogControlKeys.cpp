// The log control's keyboard: the table of standard keys, typing, and input methods.
#include "logview/LogControl.h"

#include <algorithm>

#include <QInputMethodEvent>
#include <QKeyEvent>

namespace {

// What a key types, by the rules of Qt's text areas: printable text, and joiners and
// other format characters; nothing typed with Ctrl held (but AltGr, which is Ctrl+Alt).
// Qt's own answers, not UnicodeTables.inc: the stock text area is the reference, and it
// asks Qt. What the user types gets no stand-ins.
bool IsTypable(const QKeyEvent& event) {
  const QString text = event.text();
  if (text.isEmpty()) return false;
  const QChar first = text.front();
  if (first.category() == QChar::Other_Format) return true;
  const Qt::KeyboardModifiers modifiers = event.modifiers();
  if (modifiers == Qt::ControlModifier || modifiers == (Qt::ShiftModifier | Qt::ControlModifier)) {
    return false;
  }
  return first.isPrint() || first.category() == QChar::Other_PrivateUse ||
         (first.isHighSurrogate() && text.size() > 1 && text[1].isLowSurrogate());
}

}  // namespace

bool TLogControl::RunStandardKey(const QKeyEvent& event) {
  using K = QKeySequence;
  using V = TLogControl;
  struct TAction {
    K::StandardKey key;
    void (*run)(TLogControl&);
  };
  static const TAction kActions[] = {
      {K::Undo, [](V& v) { v.Undo(); }},
      {K::Redo, [](V& v) { v.Redo(); }},
      {K::Copy, [](V& v) { v.Copy(); }},
      {K::Cut, [](V& v) { v.Cut(); }},
      {K::Paste, [](V& v) { v.Paste(); }},
      {K::SelectAll, [](V& v) { v.SelectAll(); }},
      {K::Delete,
       [](V& v) {
         v.DeleteSelectionOr(v.motion_.NextCharacter(v.caret_, 1), TKind::DeleteForward);
       }},
      {K::Backspace,
       [](V& v) {
         v.DeleteSelectionOr(v.motion_.PreviousCodePoint(v.caret_), TKind::DeleteBackward);
       }},
      {K::DeleteEndOfWord,
       [](V& v) { v.DeleteSelectionOr(v.motion_.NextWord(v.caret_, 1), TKind::Other); }},
      {K::DeleteStartOfWord,
       [](V& v) { v.DeleteSelectionOr(v.motion_.NextWord(v.caret_, -1), TKind::Other); }},
      {K::DeleteEndOfLine, [](V& v) { v.DeleteToEndOfLine(); }},
      {K::InsertParagraphSeparator, [](V& v) { v.ReplaceSelection(u"\n"_qs, TKind::Other); }},
      {K::InsertLineSeparator, [](V& v) { v.ReplaceSelection(u"\n"_qs, TKind::Other); }},
      {K::MoveToNextChar,
       [](V& v) {
         v.SetCaret(v.HasSelection() ? std::max(v.anchor_, v.caret_)
                                     : v.motion_.NextCharacter(v.caret_, 1),
                    false);
       }},
      {K::MoveToPreviousChar,
       [](V& v) {
         v.SetCaret(v.HasSelection() ? std::min(v.anchor_, v.caret_)
                                     : v.motion_.NextCharacter(v.caret_, -1),
                    false);
       }},
      {K::SelectNextChar, [](V& v) { v.SetCaret(v.motion_.NextCharacter(v.caret_, 1), true); }},
      {K::SelectPreviousChar,
       [](V& v) { v.SetCaret(v.motion_.NextCharacter(v.caret_, -1), true); }},
      {K::MoveToNextWord, [](V& v) { v.SetCaret(v.motion_.NextWord(v.caret_, 1), false); }},
      {K::MoveToPreviousWord, [](V& v) { v.SetCaret(v.motion_.NextWord(v.caret_, -1), false); }},
      {K::SelectNextWord, [](V& v) { v.SetCaret(v.motion_.NextWord(v.caret_, 1), true); }},
      {K::SelectPreviousWord, [](V& v) { v.SetCaret(v.motion_.NextWord(v.caret_, -1), true); }},
      {K::MoveToNextLine, [](V& v) { v.MoveVertically(1, false); }},
      {K::MoveToPreviousLine, [](V& v) { v.MoveVertically(-1, false); }},
      {K::SelectNextLine, [](V& v) { v.MoveVertically(1, true); }},
      {K::SelectPreviousLine, [](V& v) { v.MoveVertically(-1, true); }},
      {K::MoveToNextPage, [](V& v) { v.MovePage(1, false); }},
      {K::MoveToPreviousPage, [](V& v) { v.MovePage(-1, false); }},
      {K::SelectNextPage, [](V& v) { v.MovePage(1, true); }},
      {K::SelectPreviousPage, [](V& v) { v.MovePage(-1, true); }},
      {K::MoveToStartOfLine, [](V& v) { v.MoveToRowEdge(false, false); }},
      {K::MoveToEndOfLine, [](V& v) { v.MoveToRowEdge(true, false); }},
      {K::SelectStartOfLine, [](V& v) { v.MoveToRowEdge(false, true); }},
      {K::SelectEndOfLine, [](V& v) { v.MoveToRowEdge(true, true); }},
      {K::MoveToStartOfBlock,
       [](V& v) {
         v.SetCaret({v.caret_.line, 0}, false);
       }},
      {K::MoveToEndOfBlock,
       [](V& v) {
         v.SetCaret({v.caret_.line, v.store_.LineLength(v.caret_.line)}, false);
       }},
      {K::SelectStartOfBlock,
       [](V& v) {
         v.SetCaret({v.caret_.line, 0}, true);
       }},
      {K::SelectEndOfBlock,
       [](V& v) {
         v.SetCaret({v.caret_.line, v.store_.LineLength(v.caret_.line)}, true);
       }},
      {K::MoveToStartOfDocument, [](V& v) { v.SetCaret({}, false); }},
      {K::MoveToEndOfDocument, [](V& v) { v.SetCaret(v.store_.End(), false); }},
      {K::SelectStartOfDocument, [](V& v) { v.SetCaret({}, true); }},
      {K::SelectEndOfDocument, [](V& v) { v.SetCaret(v.store_.End(), true); }},
  };
  for (const TAction& action : kActions) {
    if (event.matches(action.key)) {
      action.run(*this);
      if (HasSelection()) OfferSelection();
      return true;
    }
  }
  return false;
}

bool TLogControl::KeyPress(const QKeyEvent& event) {
  // Tab moves the focus, as in a dialog; it never types into the log.
  if (event.key() == Qt::Key_Tab || event.key() == Qt::Key_Backtab) return false;
  if (RunStandardKey(event)) return true;
  // Not every platform binds Backspace as a standard key.
  if (event.key() == Qt::Key_Backspace && !(event.modifiers() & ~Qt::ShiftModifier)) {
    DeleteSelectionOr(motion_.PreviousCodePoint(caret_), TKind::DeleteBackward);
    return true;
  }
  if (IsTypable(event)) {
    ReplaceSelection(event.text(), TKind::Typing);
    return true;
  }
  return false;
}

bool TLogControl::InputMethod(const QInputMethodEvent& event) {
  // As in Qt's text areas: text committed, or composed anew, replaces what is selected;
  // without a selection the committed text replaces the input method's range around the
  // caret (in the caret's line), most often nothing. Each commit is an undo step of its own.
  const QString& commit = event.commitString();
  const bool typing = !commit.isEmpty() || event.preeditString() != preedit_.Text() ||
                      event.replacementLength() > 0;
  if (!typing && event.attributes().isEmpty()) return false;
  if (typing && HasSelection()) {
    ReplaceSelection(commit, TKind::Other);
  } else if (!commit.isEmpty() || event.replacementLength() > 0) {
    const qsizetype length = store_.LineLength(caret_.line);
    const qsizetype start =
        std::clamp<qsizetype>(caret_.column + event.replacementStart(), 0, length);
    const qsizetype end = std::clamp<qsizetype>(start + event.replacementLength(), start, length);
    Splice({caret_.line, start}, {caret_.line, end}, commit, TKind::Other);
  }
  for (const QInputMethodEvent::Attribute& attribute : event.attributes()) {
    if (attribute.type == QInputMethodEvent::Selection) {
      Select({caret_.line, attribute.start}, {caret_.line, attribute.start + attribute.length});
    }
  }
  if (preedit_.Update(event)) {
    ShowPos(caret_);
    emit preeditChanged();
  }
  return true;
}

QVariant TLogControl::InputMethodQuery(Qt::InputMethodQuery query) const {
  // An input method sees the caret's line, up to a window of it.
  constexpr qsizetype kShown = TLineLayout::kWrapWindow;
  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImCursorRectangle:
      return CursorRect();
    case Qt::ImFont:
      return layout_.Style().font;
    case Qt::ImCursorPosition:
      return static_cast<int>(std::min(caret_.column, kShown));
    case Qt::ImAnchorPosition:
      return static_cast<int>(
          std::min(anchor_.line == caret_.line ? anchor_.column : caret_.column, kShown));
    case Qt::ImSurroundingText:
      return store_.Line(caret_.line)
          .first(std::min(store_.LineLength(caret_.line), kShown))
          .toString();
    case Qt::ImCurrentSelection:
      return HasSelection() && anchor_.line == caret_.line ? SelectedText() : QString();
    case Qt::ImHints:
      return static_cast<int>(Qt::ImhMultiLine);
    default:
      return {};
  }
}
