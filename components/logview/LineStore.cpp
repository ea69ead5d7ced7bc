/*
 * Splits a growing log into blocks, and finds any line or offset again by searching per-block
 * tables. AppendLines cuts its input into lines, AddLine fills the open block, and Seal hands a
 * full one to Write, which puts it in the file or leaves it in memory. A read goes from BlockOf
 * through Utf16, which returns a kept or edited block, or has MakeUtf16 run the kept bytes through
 * the codec. Replace swaps the blocks it touches for edited ones. Whatever adds or removes lines
 * must end in Reindex, and must drop kept UTF-16 that no longer matches, since kept_ knows blocks
 * only by index.
 */
#include "logview/LineStore.h"

#include <algorithm>
#include <cstring>

#include "common/Utf8.h"

namespace {

// Calls `each` with every piece of `text` between `separator`s.
template <typename TView, typename TChar, typename F>
void ForEachLine(TView text, TChar separator, F each) {
  for (;;) {
    const auto end = text.find(separator);
    if (end == TView::npos) break;
    each(text.substr(0, end));
    text = text.substr(end + 1);
  }
  // The rest is always passed on, even when empty, so no input gives zero pieces: an empty text is
  // one empty line, and a text that ends in a separator has an empty last line.
  each(text);
}

void ForEachLine(QStringView text, auto each) {
  for (;;) {
    const qsizetype end = text.indexOf(u'\n');
    if (end < 0) break;
    each(text.first(end));
    text = text.sliced(end + 1);
  }
  each(text);
}

class TPlainCodec final : public TLineCodec {
 public:
  qsizetype Utf16Length(std::string_view utf8) const override {
    // The leading :: reaches the free function; without it the name would find this method and
    // call itself without end.
    return static_cast<qsizetype>(::Utf16Length(utf8));
  }
  char16_t* WriteUtf16(char16_t* out, std::string_view utf8) const override {
    return ::WriteUtf16(out, utf8);
  }
};

}  // namespace

// The codec is built on first use and lives until the program ends, so a store may hold a
// reference to it.
const TLineCodec& TLineCodec::Plain() {
  static const TPlainCodec codec;
  return codec;
}

QStringView TLineStore::TUtf16Block::Line(qsizetype i) const {
  const std::uint32_t start = i == 0 ? 0 : ends[i - 1];
  return QStringView(text.data() + start, static_cast<qsizetype>(ends[i] - start));
}

TLineStore::TLineStore(const TLineCodec& codec, const std::vector<std::string>& directories)
    : codec_(codec), file_(TLogFile::Open(directories, fileProblem_)) {
  // One empty line from the start keeps the rule that there is always a line, on which Length, End
  // and Clamp rely.
  AddLine({});
  Reindex(0);
}

TLineStore::~TLineStore() = default;

// Leaves the line counts and the per-block tables as they were, so the caller must add at least
// one line and call Reindex before anything is read.
void TLineStore::Clear() {
  blocks_.clear();
  kept_.clear();
  openText_.clear();
  openEnds_.clear();
  waitingBlocks_ = 0;
}

void TLineStore::AddLine(std::string_view line) {
  const bool ownBlock = line.size() >= kBlockBytes;
  // A new block starts when the last one is not open, has all its lines, or has no room for this
  // line. With 65,000 bytes held, a line of 535 still joins and one of 536 does not. An empty open
  // block takes a line of any length.
  if (blocks_.empty() || blocks_.back().state != TState::kOpen ||
      blocks_.back().lines >= kBlockLines ||
      (blocks_.back().lines > 0 && (ownBlock || openText_.size() + line.size() > kBlockBytes))) {
    if (!blocks_.empty() && blocks_.back().state == TState::kOpen) Seal();
    blocks_.emplace_back();
  }
  TBlock& block = blocks_.back();
  openText_.append(line);
  // The cap matters only for a line longer than 65,535 bytes. It is alone in its block, where the
  // end is not read, so the capped value does no harm.
  openEnds_.push_back(static_cast<std::uint16_t>(std::min(openText_.size(), kBlockBytes)));
  block.lines += 1;
  // MakeUtf16 sizes its buffer from this sum, so the codec must later write exactly as many units
  // as it counts here.
  block.units += codec_.Utf16Length(line);
  block.textBytes = static_cast<std::int64_t>(openText_.size());
}

void TLineStore::Seal() {
  TBlock& block = blocks_.back();
  std::string bytes;
  bytes.reserve(openText_.size() + openEnds_.size() * 2);
  bytes = openText_;
  // One line needs no end: it is the whole text, which may be longer than an end reaches.
  if (block.lines > 1) {
    bytes.append(reinterpret_cast<const char*>(openEnds_.data()), openEnds_.size() * 2);
  }
  openText_.clear();
  openEnds_.clear();
  // The room a long line took is given back; a block's worth is kept for the next.
  if (openText_.capacity() > 4 * kBlockBytes) openText_.shrink_to_fit();
  // Write sets the block's state either way; on false the bytes must stay with the block, as the
  // open buffers are already empty.
  if (!Write(block, bytes)) {
    block.bytes = std::move(bytes);
    block.bytes.shrink_to_fit();
  }
}

bool TLineStore::Write(TBlock& block, const std::string& bytes) {
  if (!file_) {
    block.state = TState::kInMemory;
    return false;
  }
  // Blocks go to the file in order: one waiting holds back those after it.
  if (waitingBlocks_ == 0) {
    if (const auto at = file_->Append(bytes.data(), bytes.size(), fileProblem_)) {
      block.state = TState::kInFile;
      block.fileAt = *at;
      return true;
    }
  }
  block.state = TState::kWaiting;
  ++waitingBlocks_;
  return false;
}

bool TLineStore::RetryWrites() {
  // Goes from the front so that blocks reach the file in line order, and stops at the first that
  // does not fit, leaving it and those after it waiting. Lines and their numbers stay the same, so
  // neither Reindex nor Forget is needed.
  for (TBlock& block : blocks_) {
    if (waitingBlocks_ == 0) break;
    if (block.state != TState::kWaiting) continue;
    const auto at = file_->Append(block.bytes.data(), block.bytes.size(), fileProblem_);
    if (!at) return false;
    block.state = TState::kInFile;
    block.fileAt = *at;
    // Swapping with an empty string gives the memory back, where clear() could keep the capacity.
    std::string().swap(block.bytes);
    --waitingBlocks_;
  }
  return true;
}

qsizetype TLineStore::BlockOf(qsizetype line) const {
  const auto after = std::upper_bound(firstLine_.begin(), firstLine_.end(), line);
  return static_cast<qsizetype>(after - firstLine_.begin()) - 1;
}

void TLineStore::Reindex(qsizetype fromBlock) {
  const auto blocks = static_cast<qsizetype>(blocks_.size());
  firstLine_.resize(blocks);
  firstChar_.resize(blocks);
  // Counting resumes from the block before `fromBlock`, whose entries must still be right; only
  // the tables from there on are written again.
  qsizetype line = fromBlock == 0 ? 0 : firstLine_[fromBlock - 1] + blocks_[fromBlock - 1].lines;
  qint64 chars = fromBlock == 0 ? 0 : firstChar_[fromBlock - 1] + blocks_[fromBlock - 1].units;
  for (qsizetype b = fromBlock; b < blocks; ++b) {
    firstLine_[b] = line;
    firstChar_[b] = chars;
    line += blocks_[b].lines;
    chars += blocks_[b].units;
  }
  lineCount_ = line;
  charCount_ = chars;
}

template <typename F>
void TLineStore::ForEachKeptLine(qsizetype b, F each) const {
  const TBlock& block = blocks_[b];
  std::string_view bytes;
  switch (block.state) {
    case TState::kOpen:
      bytes = openText_;
      break;
    case TState::kInFile: {
      const std::size_t size =
          block.textBytes + (block.lines > 1 ? static_cast<std::size_t>(block.lines) * 2 : 0);
      // The buffer is shared by all reads from the file, so the views given to `each` last only
      // for that call, and `each` must not read another block.
      read_.resize(size);
      file_->Read(block.fileAt, read_.data(), size);
      bytes = read_;
      break;
    }
    default:
      bytes = block.bytes;
  }
  const std::string_view text = bytes.substr(0, static_cast<std::size_t>(block.textBytes));
  const auto* ends = block.state == TState::kOpen
                         ? openEnds_.data()
                         : reinterpret_cast<const std::uint16_t*>(bytes.data() + block.textBytes);
  std::size_t start = 0;
  for (qsizetype i = 0; i < block.lines; ++i) {
    std::uint16_t end16 = 0;
    if (block.lines > 1) std::memcpy(&end16, ends + i, 2);  // may be unaligned in the file
    const std::size_t end = block.lines > 1 ? end16 : text.size();
    each(text.substr(start, end - start));
    start = end;
  }
}

void TLineStore::MakeUtf16(qsizetype b, TUtf16Block& out) const {
  // Sized once in full, as the codec writes through a bare pointer that cannot grow the buffer.
  out.text.resize(static_cast<std::size_t>(blocks_[b].units));
  out.ends.clear();
  out.ends.reserve(static_cast<std::size_t>(blocks_[b].lines));
  char16_t* at = out.text.data();
  ForEachKeptLine(b, [&](std::string_view line) {
    at = codec_.WriteUtf16(at, line);
    out.ends.push_back(static_cast<std::uint32_t>(at - out.text.data()));
  });
}

// Leaves kept_ and the order of use alone, so a reference from one call outlives the next; Replace
// holds two at once.
const TLineStore::TUtf16Block& TLineStore::Utf16Passing(qsizetype b, TUtf16Block& scratch) const {
  if (blocks_[b].state == TState::kEdited) return *blocks_[b].edited;
  for (TKept& kept : kept_) {
    if (kept.block == b) return *kept.utf16;
  }
  MakeUtf16(b, scratch);
  return scratch;
}

const TLineStore::TUtf16Block& TLineStore::Utf16(qsizetype b) const {
  if (blocks_[b].state == TState::kEdited) return *blocks_[b].edited;
  for (TKept& kept : kept_) {
    if (kept.block == b) {
      kept.used = ++uses_;
      return *kept.utf16;
    }
  }
  // Over the bound, the least recently read go first; the last kKeptBlocks read stay, so
  // that a few lines read together stay valid together.
  std::size_t bytes = 0;
  for (const TKept& kept : kept_) bytes += kept.utf16->Bytes();
  // Stops at three kept blocks, so with the new one at least four remain, and at most sixteen. The
  // new block's size is not counted yet, so the total may pass kKeptBytes by that much.
  while (kept_.size() >= kKeptBlocks && (bytes > kKeptBytes || kept_.size() >= 4 * kKeptBlocks)) {
    const auto oldest = std::min_element(
        kept_.begin(), kept_.end(), [](const TKept& a, const TKept& c) { return a.used < c.used; });
    bytes -= oldest->utf16->Bytes();
    kept_.erase(oldest);
  }
  auto utf16 = std::make_unique<TUtf16Block>();
  MakeUtf16(b, *utf16);
  // A growing vector moves only the pointers, not the blocks behind them, so views into other kept
  // blocks stay valid.
  kept_.push_back({b, std::move(utf16), ++uses_});
  return *kept_.back().utf16;
}

void TLineStore::Forget(qsizetype b) const {
  std::erase_if(kept_, [b](const TKept& kept) { return kept.block == b; });
}

QStringView TLineStore::Line(qsizetype line) const {
  const qsizetype b = BlockOf(line);
  return Utf16(b).Line(line - firstLine_[b]);
}

void TLineStore::AppendLines(std::string_view lines, bool intoEmpty) {
  // The last block may take more lines, so reindexing starts there; those before it keep their
  // numbers.
  qsizetype from = static_cast<qsizetype>(blocks_.size()) - 1;
  if (intoEmpty) {
    Clear();
    from = 0;
  }
  const bool open = !blocks_.empty() && blocks_.back().state == TState::kOpen;
  const qsizetype openLines = open ? blocks_.back().lines : 0;
  ForEachLine(lines, kLineSeparator, [this](std::string_view line) { AddLine(line); });
  // The open block's UTF-16, if made, no longer holds all its lines once one joined it.
  // A full one (a long line has a block of its own) takes none, and its UTF-16 stays.
  if (open && blocks_[from].lines != openLines) Forget(from);
  Reindex(from);
}

void TLineStore::AppendLines(QStringView lines, bool intoEmpty) {
  QByteArray utf8 = lines.toUtf8();
  // In UTF-8 the byte of '\n' stands for nothing but a line break, so swapping bytes cannot damage
  // another character.
  utf8.replace('\n', kLineSeparator);
  AppendLines(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), intoEmpty);
}

TTextPos TLineStore::Replace(TTextPos from, TTextPos to, QStringView text) {
  const qsizetype b1 = BlockOf(from.line), b2 = BlockOf(to.line);
  // The touched blocks are made again as UTF-16, from their lines as shown.
  std::vector<TBlock> rebuilt;
  const auto add = [&rebuilt](QStringView line) {
    // The size is checked before a line is added, so a block may pass kBlockUnits by one shorter
    // line. A line of kBlockUnits or more begins a block, and the line after it begins another.
    if (rebuilt.empty() || rebuilt.back().lines >= kBlockLines ||
        (rebuilt.back().lines > 0 && (static_cast<std::size_t>(line.size()) >= kBlockUnits ||
                                      rebuilt.back().edited->text.size() >= kBlockUnits))) {
      rebuilt.emplace_back();
      rebuilt.back().state = TState::kEdited;
      rebuilt.back().edited = std::make_unique<TUtf16Block>();
    }
    TBlock& block = rebuilt.back();
    block.edited->text.insert(block.edited->text.end(), line.utf16(), line.utf16() + line.size());
    block.edited->ends.push_back(static_cast<std::uint32_t>(block.edited->text.size()));
    block.lines += 1;
    block.units += line.size();
  };
  TUtf16Block first, last;
  const TUtf16Block& firstBlock = Utf16Passing(b1, first);
  const TUtf16Block& lastBlock = b2 == b1 ? firstBlock : Utf16Passing(b2, last);
  // Everything that stays is copied into `rebuilt` before blocks_ changes, because firstBlock and
  // lastBlock may refer to blocks about to be erased.
  for (qsizetype i = 0; i < from.line - firstLine_[b1]; ++i) add(firstBlock.Line(i));
  const QStringView head = firstBlock.Line(from.line - firstLine_[b1]).first(from.column);
  const QStringView tail = lastBlock.Line(to.line - firstLine_[b2]).sliced(to.column);
  // The first and last new lines join what stays of the lines at either end.
  QString joined = head.toString();
  joined += text;
  joined += tail;
  ForEachLine(QStringView(joined), add);
  for (qsizetype i = to.line - firstLine_[b2] + 1; i < blocks_[b2].lines; ++i)
    add(lastBlock.Line(i));
  for (TBlock& block : rebuilt) block.edited->text.shrink_to_fit();

  for (qsizetype b = b1; b <= b2; ++b) {
    // These blocks leave without being written; if they were still counted, Write would hold back
    // every later block.
    if (blocks_[b].state == TState::kWaiting) --waitingBlocks_;
  }
  // Only the last block can be open, so checking b2 is enough. Its text now lives in `rebuilt`,
  // and the next block to open must find the buffers empty.
  if (blocks_[b2].state == TState::kOpen) {
    openText_.clear();
    openEnds_.clear();
  }
  blocks_.erase(blocks_.begin() + b1, blocks_.begin() + b2 + 1);
  blocks_.insert(blocks_.begin() + b1, std::make_move_iterator(rebuilt.begin()),
                 std::make_move_iterator(rebuilt.end()));
  kept_.clear();  // blocks moved: what was kept is known by the old places
  Reindex(b1);
  return EndOf(from, text);
}

QString TLineStore::Text(TTextPos from, TTextPos to) const {
  QString text;
  TextInto(text, from, to);
  return text;
}

void TLineStore::TextInto(QString& text, TTextPos from, TTextPos to) const {
  // Sized exactly, breaks included, since the loop below writes through a bare pointer.
  text.resize(static_cast<qsizetype>(OffsetOf(to) - OffsetOf(from)));
  char16_t* out = reinterpret_cast<char16_t*>(text.data());
  const auto put = [&out](QStringView part) {
    std::copy(part.utf16(), part.utf16() + part.size(), out);
    out += part.size();
  };
  // A block wholly inside is made straight into the text, and not kept: a copy of the
  // whole log passes once. A block the text starts or ends in is kept as made, as the
  // lines around a place are read again and again (the view's, assistive technology's).
  for (qsizetype b = BlockOf(from.line), last = BlockOf(to.line); b <= last; ++b) {
    const qsizetype first = std::max(from.line, firstLine_[b]);
    const qsizetype end = std::min(to.line + 1, firstLine_[b] + blocks_[b].lines);
    // Whole means that nothing is cut: `from` is at or before the block's first column, and `to`
    // lies on a line after the block, so each of its lines is followed by a break.
    const bool whole = first == firstLine_[b] && from < TTextPos{first, 1} &&
                       end == firstLine_[b] + blocks_[b].lines && end <= to.line;
    if (whole && blocks_[b].state != TState::kEdited) {
      ForEachKeptLine(b, [&](std::string_view line) {
        out = codec_.WriteUtf16(out, line);
        *out++ = u'\n';
      });
      continue;
    }
    const TUtf16Block& block = Utf16(b);
    for (qsizetype line = first; line < end; ++line) {
      QStringView part = block.Line(line - firstLine_[b]);
      // The end is cut first, while columns still count from the line's start. For columns 2 to 5
      // of "abcdefg" this leaves "abcde", then "cde".
      if (line == to.line) part = part.first(to.column);
      if (line == from.line) part = part.sliced(from.column);
      put(part);
      if (line != to.line) *out++ = u'\n';
    }
  }
}

qint64 TLineStore::OffsetOf(TTextPos pos) const {
  const qsizetype b = BlockOf(pos.line);
  const qsizetype i = pos.line - firstLine_[b];
  const std::uint32_t start = i == 0 ? 0 : Utf16(b).ends[i - 1];
  return firstChar_[b] + start + pos.line + pos.column;
}

TTextPos TLineStore::PosAt(qint64 offset) const {
  offset = std::clamp<qint64>(offset, 0, Length());
  // The offset where each block starts counts the line breaks before it too.
  qsizetype lo = 0, hi = static_cast<qsizetype>(blocks_.size()) - 1;
  while (lo < hi) {
    // Rounds up, so that `lo = mid` always moves on when only two blocks are left.
    const qsizetype mid = (lo + hi + 1) / 2;
    if (firstChar_[mid] + firstLine_[mid] <= offset) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  const TUtf16Block& block = Utf16(lo);
  const qint64 inBlock = offset - firstChar_[lo] - firstLine_[lo];
  // The first line of the block whose end (with the breaks before it) reaches the offset.
  qsizetype i = 0, last = block.Lines() - 1;
  while (i < last) {
    const qsizetype mid = (i + last) / 2;
    if (static_cast<qint64>(block.ends[mid]) + mid >= inBlock) {
      last = mid;
    } else {
      i = mid + 1;
    }
  }
  const std::uint32_t start = i == 0 ? 0 : block.ends[i - 1];
  return {firstLine_[lo] + i, static_cast<qsizetype>(inBlock - start - i)};
}

TTextPos TLineStore::Clamp(TTextPos pos) const {
  // The line comes first, because LineLength needs a line that exists.
  pos.line = std::clamp<qsizetype>(pos.line, 0, lineCount_ - 1);
  pos.column = std::clamp<qsizetype>(pos.column, 0, LineLength(pos.line));
  return pos;
}

TTextPos TLineStore::EndOf(TTextPos at, QStringView text) {
  const qsizetype breaks = text.count(u'\n');
  if (breaks == 0) return {at.line, at.column + text.size()};
  return {at.line + breaks, text.size() - text.lastIndexOf(u'\n') - 1};
}
