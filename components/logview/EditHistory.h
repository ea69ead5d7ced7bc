#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "logview/LineStore.h"

// One edit of the user's: at `from`, `removed` was replaced by `inserted`.
struct TEdit {
  TTextPos from;
  QString removed;
  QString inserted;
};

// The user's own edits, for undo and redo. Runs merge as in Qt's text areas, so that one
// undo takes back a run: typed text that continues the last typed text, Backspace presses
// that each delete just before the last, Delete presses that each delete at the same
// place. A line break deleted, a word deleted, a paste or anything else is an edit of its
// own.
class TEditHistory {
 public:
  enum class TKind { Other, Typing, DeleteBackward, DeleteForward };

  // Records an edit just made; what could be redone is forgotten.
  void Record(TEdit edit, TKind kind);

  bool CanUndo() const { return !undo_.empty(); }
  bool CanRedo() const { return !redo_.empty(); }
  bool IsEmpty() const { return undo_.empty() && redo_.empty(); }

  // The last edit, to be taken back (its `inserted` replaced by its `removed`); it can be
  // redone from then on. Nothing when there is nothing to undo.
  std::optional<TEdit> Undo();
  // The last edit undone, to be made again.
  std::optional<TEdit> Redo();

 private:
  struct TRecord {
    TEdit edit;
    TKind kind;
  };
  static bool Merge(TRecord& last, const TEdit& edit, TKind kind);

  std::vector<TRecord> undo_;
  std::vector<TEdit> redo_;
};
