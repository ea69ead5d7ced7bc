/*
 * Passes each change to the line store, then announces it with one signal. Edit records in the
 * history first; Undo and Redo fetch a record and share its Replace path. Appends skip the
 * history.
 */
#include "logview/LogDocument.h"

#include <algorithm>

void TLogDocument::AppendLines(QStringView lines) { AddAfterLast(lines); }
void TLogDocument::AppendLines(std::string_view lines) { AddAfterLast(lines); }

template <typename TLines>
void TLogDocument::AddAfterLast(TLines lines) {
  // Read before the store grows; afterwards Length() and IsEmpty() would count the new lines.
  const TAppended change{store_.Length(), store_.LineCount() - 1,
                         !(store_.IsEmpty() && history_.IsEmpty())};
  store_.AppendLines(lines, !change.onNewLine);
  emit linesAppended(change);
}

std::optional<TTextPos> TLogDocument::Edit(TTextPos from, TTextPos to, const QString& text,
                                           TEditHistory::TKind kind) {
  from = store_.Clamp(from);
  to = store_.Clamp(to);
  if (to < from) std::swap(from, to);
  QString removed = store_.Text(from, to);
  // Replacing "ab" with "ab" still counts as an edit.
  if (removed.isEmpty() && text.isEmpty()) return std::nullopt;
  history_.Record({from, removed, text}, kind);
  Replace(from, removed, text);
  return TLineStore::EndOf(from, text);
}

std::optional<TTextPos> TLogDocument::Undo() {
  const std::optional<TEdit> edit = history_.Undo();
  if (!edit) return std::nullopt;
  // If "abc" replaced "x" at column 4, this puts "x" over columns 4 to 7 and the caret goes to 5.
  Replace(edit->from, edit->inserted, edit->removed);
  return TLineStore::EndOf(edit->from, edit->removed);
}

std::optional<TTextPos> TLogDocument::Redo() {
  const std::optional<TEdit> edit = history_.Redo();
  if (!edit) return std::nullopt;
  Replace(edit->from, edit->removed, edit->inserted);
  return TLineStore::EndOf(edit->from, edit->inserted);
}

void TLogDocument::Replace(TTextPos from, const QString& removed, const QString& inserted) {
  // Computed from `removed`, which must therefore match the stored text at `from` exactly.
  const TTextPos removedEnd = TLineStore::EndOf(from, removed);
  const qint64 offset = store_.OffsetOf(from);
  const TTextPos insertedEnd = store_.Replace(from, removedEnd, inserted);
  // The signal carries views of both strings, so slots must copy what they keep.
  emit textReplaced({from, removedEnd, insertedEnd, offset, removed, inserted});
}
