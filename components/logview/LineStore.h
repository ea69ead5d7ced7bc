#pragma once

#include <cstdint>
#include <vector>

#include <QString>
#include <QStringView>

#include "logview/LargeTextAllocator.h"

// A place in the text: a line and a column in UTF-16 code units.
struct TTextPos {
  qsizetype line = 0;
  qsizetype column = 0;

  friend auto operator<=>(const TTextPos&, const TTextPos&) = default;
};

// The text of a long log, compactly: lines in blocks of UTF-16 text with one 4-byte end
// per line and no line breaks stored, so a short line costs its characters and 4 bytes.
// Appending lines touches only the last block; an edit anywhere rebuilds only the blocks
// it touches. There is always at least one line (an empty text is one empty line).
class TLineStore {
 public:
  TLineStore();

  qsizetype LineCount() const { return lineCount_; }
  // Characters with a line break between lines, as the text reads.
  qint64 Length() const { return charCount_ + lineCount_ - 1; }
  bool IsEmpty() const { return lineCount_ == 1 && charCount_ == 0; }

  // Valid until the store next changes.
  QStringView Line(qsizetype line) const;
  qsizetype LineLength(qsizetype line) const { return Line(line).size(); }
  TTextPos End() const { return {lineCount_ - 1, LineLength(lineCount_ - 1)}; }

  // `lines` joined by '\n', each one a new line after the last.
  void AppendLines(QStringView lines);
  // Replaces the line, which must be the only one, by the first of `lines` and appends the rest.
  void FillEmpty(QStringView lines);
  // Replaces the text between `from` and `to` (from <= to) with `text`, which may hold
  // line breaks; returns the end of the new text.
  TTextPos Replace(TTextPos from, TTextPos to, QStringView text);

  QString Text(TTextPos from, TTextPos to) const;
  // Offsets count every character and every line break from the start.
  qint64 OffsetOf(TTextPos pos) const;
  TTextPos PosAt(qint64 offset) const;
  TTextPos Clamp(TTextPos pos) const;

  // Where `text` ends when it is inserted at `at`.
  static TTextPos EndOf(TTextPos at, QStringView text);

 private:
  struct TBlock {
    std::vector<char16_t, TLargeTextAllocator<char16_t>> text;
    std::vector<std::uint32_t> ends;  // end of each line in `text`
    qsizetype Lines() const { return static_cast<qsizetype>(ends.size()); }
    QStringView Line(qsizetype i) const;
  };
  // Lines go into a block until it holds this many lines or this much text; a line of
  // kBlockChars or more has a block of its own.
  static constexpr qsizetype kBlockLines = 4096;
  static constexpr std::size_t kBlockChars = 1 << 16;

  // Adds a line to the end of `blocks`, starting a new block when the last is full.
  static void AddLine(std::vector<TBlock>& blocks, QStringView line);
  static void Seal(TBlock& block);
  qsizetype BlockOf(qsizetype line) const;
  void Reindex(qsizetype fromBlock);

  std::vector<TBlock> blocks_;
  std::vector<qsizetype> firstLine_;  // per block
  std::vector<qint64> firstChar_;     // per block, line breaks not counted
  qsizetype lineCount_ = 0;
  qint64 charCount_ = 0;
};
