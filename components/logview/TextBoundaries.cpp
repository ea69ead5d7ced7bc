#include "logview/TextBoundaries.h"

#include <algorithm>

#include <QTextLayout>

namespace text_boundaries {

namespace {

// How far either side of a place is looked at: longer than any word or character cluster
// that a person moves over in one step.
constexpr qsizetype kReach = 256;

// A piece of a line around a column, and QTextLayout's cursor rules over it.
struct TWindow {
  TWindow(QStringView line, qsizetype column)
      : start(std::max<qsizetype>(0, column - kReach)),
        end(std::min(line.size(), column + kReach)),
        atLineStart(start == 0),
        atLineEnd(end == line.size()),
        layout(line.sliced(start, end - start).toString()) {}
  int Local(qsizetype column) const { return static_cast<int>(column - start); }

  qsizetype start, end;
  bool atLineStart, atLineEnd;
  QTextLayout layout;
};

// The characters that end a word wherever they stand, as in Qt's text areas.
bool IsWordSeparator(QChar c) {
  return QStringView(u".,?!@#$:;-<>[](){}=/+%&^*'\"`~|\\").contains(c);
}

}  // namespace

qsizetype NextCharacter(QStringView line, qsizetype column) {
  if (column >= line.size()) return line.size();
  const TWindow window(line, column);
  return window.start + window.layout.nextCursorPosition(window.Local(column));
}

qsizetype PreviousCharacter(QStringView line, qsizetype column) {
  if (column <= 0) return 0;
  column = std::min(column, line.size());
  const TWindow window(line, column);
  return window.start + window.layout.previousCursorPosition(window.Local(column));
}

qsizetype PreviousCodePoint(QStringView line, qsizetype column) {
  column = std::clamp<qsizetype>(column, 0, line.size());
  if (column == 0) return 0;
  if (column >= 2 && line[column - 1].isLowSurrogate() && line[column - 2].isHighSurrogate()) {
    return column - 2;
  }
  return column - 1;
}

qsizetype NextWord(QStringView line, qsizetype column) {
  if (column >= line.size()) return line.size();
  const TWindow window(line, column);
  return window.start +
         window.layout.nextCursorPosition(window.Local(column), QTextLayout::SkipWords);
}

qsizetype PreviousWord(QStringView line, qsizetype column) {
  if (column <= 0) return 0;
  column = std::min(column, line.size());
  const TWindow window(line, column);
  return window.start +
         window.layout.previousCursorPosition(window.Local(column), QTextLayout::SkipWords);
}

std::pair<qsizetype, qsizetype> WordAt(QStringView line, qsizetype column) {
  column = std::clamp<qsizetype>(column, 0, line.size());
  qsizetype start = column;
  // At the end of a word, or after a space or separator at the end of the line, the word
  // before; at a word's start, that word.
  const bool atEndAfterGap = column == line.size() && column > 0 &&
                             (line[column - 1].isSpace() || IsWordSeparator(line[column - 1]));
  if (column > 0 && !atEndAfterGap) {
    start = PreviousWord(line, column < line.size() ? column + 1 : column);
  }
  qsizetype end = start;
  if (end < line.size() && IsWordSeparator(line[end])) {
    while (end < line.size() && IsWordSeparator(line[end])) ++end;
  } else {
    while (end < line.size() && !line[end].isSpace() && !IsWordSeparator(line[end])) ++end;
  }
  return {start, end};
}

}  // namespace text_boundaries
