#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QString>
#include <QStringView>

#include "logview/LargeTextAllocator.h"
#include "logview/LineCodec.h"
#include "logview/LogFile.h"

// A place in the text: a line and a column in UTF-16 code units.
struct TTextPos {
  qsizetype line = 0;
  qsizetype column = 0;

  friend auto operator<=>(const TTextPos&, const TTextPos&) = default;
};

// The text of a log of any length, compactly and mostly on disk. Lines are kept as the
// bytes that came (UTF-8), in blocks of up to 4096 lines or 64 KiB with one 2-byte end per
// line and no line breaks; a line of 64 KiB or more has a block of its own. The block
// being filled is in memory; a full one is written to an unlinked file (TLogFile) and
// read back when it is next needed, so that the system pages the text in and out and the
// memory kept grows by a few bytes for every 4096 lines. A codec makes the UTF-16 of a
// block, as shown, only when a line of it is read; the last few blocks read are kept so
// made, up to a bound.
//
// The user's edits rebuild the blocks they touch as UTF-16 in memory: what a person
// types is small, what peers send is not. There is always at least one line (an empty
// text is one empty line).
//
// When the file cannot grow (a full disk, a quota, a file size limit), full blocks wait
// in memory and nothing is lost; RetryWrites writes them once there is room.
class TLineStore {
 public:
  // Between lines given as UTF-8: a byte that no UTF-8 text holds.
  static constexpr char kLineSeparator = '\xFF';

  explicit TLineStore(const TLineCodec& codec = TLineCodec::Plain(),
                      const std::vector<std::string>& directories = TLogFile::UsualDirectories());
  ~TLineStore();
  TLineStore(const TLineStore&) = delete;
  TLineStore& operator=(const TLineStore&) = delete;

  qsizetype LineCount() const { return lineCount_; }
  // Characters with a line break between lines, as the text reads.
  qint64 Length() const { return charCount_ + lineCount_ - 1; }
  bool IsEmpty() const { return lineCount_ == 1 && charCount_ == 0; }

  // Valid until the store next changes, or lines of kKeptBlocks other blocks are read.
  QStringView Line(qsizetype line) const;
  qsizetype LineLength(qsizetype line) const { return Line(line).size(); }
  TTextPos End() const { return {lineCount_ - 1, LineLength(lineCount_ - 1)}; }

  // `lines`, UTF-8 between kLineSeparator, each one a new line after the last; or, with
  // `intoEmpty`, the first replacing the only line, which must be empty.
  void AppendLines(std::string_view lines, bool intoEmpty = false);
  // The same for UTF-16 lines joined by '\n', kept as their UTF-8.
  void AppendLines(QStringView lines, bool intoEmpty = false);
  // Replaces the text between `from` and `to` (from <= to) with `text`, which may hold
  // line breaks; returns the end of the new text.
  TTextPos Replace(TTextPos from, TTextPos to, QStringView text);

  QString Text(TTextPos from, TTextPos to) const;
  // The same into `text`, whose memory serves again when it is large enough: a text read
  // over and over (the window assistive technology is told of) costs no fresh memory.
  void TextInto(QString& text, TTextPos from, TTextPos to) const;
  // Offsets count every character and every line break from the start.
  qint64 OffsetOf(TTextPos pos) const;
  TTextPos PosAt(qint64 offset) const;
  TTextPos Clamp(TTextPos pos) const;

  // Where `text` ends when it is inserted at `at`.
  static TTextPos EndOf(TTextPos at, QStringView text);

  // The file: why there is none (the text then stays in memory), how much it holds.
  bool HasFile() const { return file_ != nullptr; }
  const std::string& FileProblem() const { return fileProblem_; }
  std::int64_t FileBytes() const { return file_ ? file_->Size() : 0; }
  // True while full blocks wait in memory for room in the file; FileProblem says why.
  bool WaitingForRoom() const { return waitingBlocks_ > 0; }
  // Writes the blocks waiting for room, in order; true when none is left waiting.
  bool RetryWrites();

  // Blocks whose UTF-16 is kept once made, whatever their size.
  static constexpr std::size_t kKeptBlocks = 4;

 private:
  // A block as UTF-16, as shown: the lines' text without breaks, the end of each line.
  struct TUtf16Block {
    std::vector<char16_t, TLargeTextAllocator<char16_t>> text;
    std::vector<std::uint32_t> ends;
    qsizetype Lines() const { return static_cast<qsizetype>(ends.size()); }
    QStringView Line(qsizetype i) const;
    std::size_t Bytes() const { return text.size() * 2 + ends.size() * 4; }
  };
  enum class TState {
    kOpen,      // the last block, being filled: its bytes are openText_ and openEnds_
    kInFile,    // its bytes are in the file at `fileAt`
    kWaiting,   // full, its bytes in `bytes` until the file has room for them
    kInMemory,  // full, its bytes in `bytes`, as there is no file
    kEdited,    // the user edited it: its UTF-16 is `edited`
  };
  struct TBlock {
    TState state = TState::kOpen;
    qsizetype lines = 0;
    qint64 units = 0;            // UTF-16 as shown, without line breaks
    std::int64_t textBytes = 0;  // UTF-8, before the ends (when more than one line)
    std::int64_t fileAt = -1;
    std::string bytes;
    std::unique_ptr<TUtf16Block> edited;
  };
  struct TKept {
    qsizetype block;
    std::unique_ptr<TUtf16Block> utf16;
    std::uint64_t used;
  };
  // Lines go into a block until it holds this many lines or this much text; a line of
  // kBlockBytes or more has a block of its own. Ends within a block take 2 bytes.
  static constexpr qsizetype kBlockLines = 4096;
  static constexpr std::size_t kBlockBytes = 0xFFFF;
  static constexpr std::size_t kBlockUnits = 1 << 16;  // of an edited block
  // The UTF-16 kept of blocks beyond the last kKeptBlocks read.
  static constexpr std::size_t kKeptBytes = std::size_t{32} << 20;

  void AddLine(std::string_view line);
  // Writes the open block to the file, or keeps it waiting.
  void Seal();
  bool Write(TBlock& block, const std::string& bytes);
  void Clear();
  qsizetype BlockOf(qsizetype line) const;
  void Reindex(qsizetype fromBlock);
  // The block as UTF-16: kept, or made and kept.
  const TUtf16Block& Utf16(qsizetype b) const;
  // The same, made into `scratch` unless it is kept already, for reading through.
  const TUtf16Block& Utf16Passing(qsizetype b, TUtf16Block& scratch) const;
  void MakeUtf16(qsizetype b, TUtf16Block& out) const;
  // Calls `each` with every line of the block as it is kept (not edited).
  template <typename F>
  void ForEachKeptLine(qsizetype b, F each) const;
  void Forget(qsizetype b) const;

  const TLineCodec& codec_;
  std::string fileProblem_;  // before file_, which Open fills it for
  std::unique_ptr<TLogFile> file_;
  std::vector<TBlock> blocks_;
  std::string openText_;
  std::vector<std::uint16_t> openEnds_;
  std::vector<qsizetype> firstLine_;  // per block
  std::vector<qint64> firstChar_;     // per block, line breaks not counted
  qsizetype lineCount_ = 0;
  qint64 charCount_ = 0;
  qsizetype waitingBlocks_ = 0;
  mutable std::vector<TKept> kept_;
  mutable std::uint64_t uses_ = 0;
  mutable std::string read_;  // a block's bytes read from the file
};
