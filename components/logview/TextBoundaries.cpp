#include "logview/TextBoundaries.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <QTextLayout>

namespace text_boundaries {

namespace {

// How far either side of a place is looked at for a character: longer than any cluster
// that a person moves over in one step. (Words are scanned whole.)
constexpr qsizetype kReach = 256;

// A piece of a line around a column, and QTextLayout's cursor rules over it.
struct TWindow {
  TWindow(QStringView line, qsizetype column)
      : start(std::max<qsizetype>(0, column - kReach)),
        end(std::min(line.size(), column + kReach)),
        layout(line.sliced(start, end - start).toString()) {}
  int Local(qsizetype column) const { return static_cast<int>(column - start); }

  qsizetype start, end;
  QTextLayout layout;
};

// The characters that end a word wherever they stand, as in Qt's text areas.
constexpr std::array<bool, 128> kWordSeparators = [] {
  std::array<bool, 128> table{};
  for (const char c : std::string_view(".,?!@#$:;-<>[](){}=/+%&^*'\"`~|\\"))
    table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool IsWordSeparator(QChar c) { return c.unicode() < 128 && kWordSeparators[c.unicode()]; }

// Past the run that starts at `column`: of word separators, or of anything but spaces and
// separators. Spaces by Qt's isSpace, as Qt's text areas step: a step shows nothing, and
// White_Space is the same in Qt's Unicode as in UnicodeTables.inc's.
qsizetype EndOfRun(QStringView line, qsizetype column) {
  const qsizetype size = line.size();
  if (column < size && IsWordSeparator(line[column])) {
    while (column < size && IsWordSeparator(line[column])) ++column;
  } else {
    while (column < size && !line[column].isSpace() && !IsWordSeparator(line[column])) ++column;
  }
  return column;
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

// Word steps go over a run of separators, or else a run of anything but spaces and
// separators, and then over the spaces after it (before it, going back), as Qt's text areas
// step: a scan of the line, however long the word, with no layout.
qsizetype NextWord(QStringView line, qsizetype column) {
  column = EndOfRun(line, std::clamp<qsizetype>(column, 0, line.size()));
  while (column < line.size() && line[column].isSpace()) ++column;
  return column;
}

qsizetype PreviousWord(QStringView line, qsizetype column) {
  column = std::clamp<qsizetype>(column, 0, line.size());
  while (column > 0 && line[column - 1].isSpace()) --column;
  if (column > 0 && IsWordSeparator(line[column - 1])) {
    while (column > 0 && IsWordSeparator(line[column - 1])) --column;
  } else {
    while (column > 0 && !line[column - 1].isSpace() && !IsWordSeparator(line[column - 1])) {
      --column;
    }
  }
  return column;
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
  return {start, EndOfRun(line, start)};
}

}  // namespace text_boundaries
