#pragma once

#include <QStringView>

// Where the caret goes within one line, by the rules of Qt's own text areas: by
// character (a character and its marks, an emoji and what joins it), by word, and where
// Backspace deletes one code point (so that an accent can be typed again). For a character
// only a window of the line around the place is looked at, so a line of a mebibyte costs no
// more than a short one; a word, of any length, is found by a scan of its characters alone.
// Columns are in UTF-16 code units; a result beyond either end of the line is clamped to it.
namespace text_boundaries {

qsizetype NextCharacter(QStringView line, qsizetype column);
qsizetype PreviousCharacter(QStringView line, qsizetype column);
// The start of the code point before `column`.
qsizetype PreviousCodePoint(QStringView line, qsizetype column);
// Past the end of this word (or this run of separators) and the spaces after it.
qsizetype NextWord(QStringView line, qsizetype column);
// The start of the word before `column`.
qsizetype PreviousWord(QStringView line, qsizetype column);
// The start and end of the word at `column`: what a double click selects.
std::pair<qsizetype, qsizetype> WordAt(QStringView line, qsizetype column);

}  // namespace text_boundaries
