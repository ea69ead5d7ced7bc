#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringView>

#include "logview/EditHistory.h"
#include "logview/LineStore.h"

// The log's text and the history of the user's edits of it. The program appends lines
// after the last line; the user edits anywhere, and undo and redo take back and make again
// the user's own edits only: appended lines never enter the history, and since they only
// ever go after the last line, every place the history holds stays valid.
//
// Each change is announced once, after it is made, to whatever shows or reads the text
// (the layout cache, the viewport, the control, assistive technology), in the order they
// subscribed.
class TLogDocument : public QObject {
  Q_OBJECT

 public:
  // Lines appended after the last line.
  struct TAppended {
    qint64 offset;        // where the text grew: its length before
    qsizetype firstLine;  // the line that holds the first appended line
    bool onNewLine;       // false when the empty log took the first line in its empty line
  };
  // The text from `from` to `removedEnd` became the text from `from` to `insertedEnd`.
  struct TReplaced {
    TTextPos from, removedEnd, insertedEnd;
    qint64 offset;  // of `from`
    QStringView removed, inserted;
  };

  // `codec` shows the lines appended as UTF-8; the text is kept in a file in the first of
  // `directories` that can hold one.
  explicit TLogDocument(const TLineCodec& codec = TLineCodec::Plain(),
                        const std::vector<std::string>& directories = TLogFile::UsualDirectories())
      : store_(codec, directories) {}

  const TLineStore& Store() const { return store_; }
  // Writes what waits for room in the store's file; true when nothing waits any more.
  bool RetryWrites() { return store_.RetryWrites(); }

  // `lines` joined by '\n', after the last line. Into an empty log the first goes on its
  // empty line, unless the user's history could put text back there: after the user has
  // deleted everything, it goes on a new line, so undo puts the user's text back before it.
  void AppendLines(QStringView lines);
  // The same for lines of UTF-8 (shown through the codec) between TLineStore::kLineSeparator.
  void AppendLines(std::string_view lines);

  // Replaces the text between two places (in either order, clamped to the text) as the
  // user's edit of `kind`, which undo takes back. The end of the new text; nothing when
  // nothing changed.
  std::optional<TTextPos> Edit(TTextPos from, TTextPos to, const QString& text,
                               TEditHistory::TKind kind);
  bool CanUndo() const { return history_.CanUndo(); }
  bool CanRedo() const { return history_.CanRedo(); }
  // Takes back the user's last edit, or makes again the last one taken back. Where the
  // text it put back ends, for the caret; nothing when there was nothing to do.
  std::optional<TTextPos> Undo();
  std::optional<TTextPos> Redo();

 signals:
  void linesAppended(const TLogDocument::TAppended& change);
  void textReplaced(const TLogDocument::TReplaced& change);

 private:
  template <typename TLines>
  void AddAfterLast(TLines lines);
  void Replace(TTextPos from, const QString& removed, const QString& inserted);

  TLineStore store_;
  TEditHistory history_;
};
