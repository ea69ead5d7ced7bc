/*
 * Keeps two stacks of edits, newest at the back. Record adds to the undo stack or merges into its
 * last edit; Undo and Redo move an edit across and return a copy for the caller to apply, as no
 * text is changed here.
 */
#include "logview/EditHistory.h"

namespace {

bool HasLineBreak(const QString& text) { return text.contains(u'\n'); }

}  // namespace

bool TEditHistory::Merge(TRecord& last, const TEdit& edit, TKind kind) {
  if (kind != last.kind) return false;
  TEdit& into = last.edit;
  switch (kind) {
    case TKind::Typing:
      // Typing over a selection starts a run; what follows right after it joins it.
      if (!edit.removed.isEmpty() || TLineStore::EndOf(into.from, into.inserted) != edit.from) {
        return false;
      }
      into.inserted += edit.inserted;
      return true;
    case TKind::DeleteBackward:
      if (HasLineBreak(edit.removed) || HasLineBreak(into.removed) ||
          TLineStore::EndOf(edit.from, edit.removed) != into.from) {
        return false;
      }
      // After "c" is deleted at column 2, deleting "b" at column 1 ends where the last began, so
      // the record becomes "bc" from column 1.
      into.from = edit.from;
      into.removed.prepend(edit.removed);
      return true;
    case TKind::DeleteForward:
      if (HasLineBreak(edit.removed) || HasLineBreak(into.removed) || edit.from != into.from) {
        return false;
      }
      // The text behind closes up after each Delete, so `from` stays and the removed text grows at
      // its end.
      into.removed += edit.removed;
      return true;
    case TKind::Other:
      return false;
  }
  return false;
}

void TEditHistory::Record(TEdit edit, TKind kind) {
  // Undone edits hold places in the text as it was before this edit, so they cannot be made again
  // after it.
  redo_.clear();
  if (!undo_.empty() && Merge(undo_.back(), edit, kind)) return;
  undo_.push_back({std::move(edit), kind});
}

std::optional<TEdit> TEditHistory::Undo() {
  if (undo_.empty()) return std::nullopt;
  TEdit edit = std::move(undo_.back().edit);
  undo_.pop_back();
  redo_.push_back(edit);
  return edit;
}

std::optional<TEdit> TEditHistory::Redo() {
  if (redo_.empty()) return std::nullopt;
  TEdit edit = std::move(redo_.back());
  redo_.pop_back();
  // Made again, it is an edit of its own: typing after it does not join it.
  undo_.push_back({edit, TKind::Other});
  return edit;
}
