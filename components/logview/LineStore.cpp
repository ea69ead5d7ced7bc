#include "logview/LineStore.h"

#include <algorithm>

namespace {

QStringView View(const char16_t* data, std::size_t size) {
  return QStringView(data, static_cast<qsizetype>(size));
}

// Calls `each` with every line of `text` (split at '\n').
template <typename F>
void ForEachLine(QStringView text, F each) {
  for (;;) {
    const qsizetype end = text.indexOf(u'\n');
    if (end < 0) break;
    each(text.first(end));
    text = text.sliced(end + 1);
  }
  each(text);
}

}  // namespace

QStringView TLineStore::TBlock::Line(qsizetype i) const {
  const std::uint32_t start = i == 0 ? 0 : ends[i - 1];
  return View(text.data() + start, ends[i] - start);
}

TLineStore::TLineStore() {
  AddLine(blocks_, {});
  Reindex(0);
}

QStringView TLineStore::Line(qsizetype line) const {
  const qsizetype b = BlockOf(line);
  return blocks_[b].Line(line - firstLine_[b]);
}

void TLineStore::AddLine(std::vector<TBlock>& blocks, QStringView line) {
  // A long line gets a block of its own, taken at its exact size: it is copied once, and
  // never again into a larger block as the block grows or a smaller one when it is sealed.
  const bool ownBlock = static_cast<std::size_t>(line.size()) >= kBlockChars;
  if (blocks.empty() || blocks.back().Lines() >= kBlockLines ||
      (blocks.back().Lines() > 0 && (ownBlock || blocks.back().text.size() >= kBlockChars))) {
    // Lines of a log are alike: the next block is given the room the last one took, so
    // that it is filled without being moved as it grows, nor when it is sealed.
    std::size_t room = kBlockChars;
    if (!blocks.empty()) {
      Seal(blocks.back());
      room = std::min(room, blocks.back().text.size() + blocks.back().text.size() / 32);
    }
    blocks.emplace_back();
    TBlock& fresh = blocks.back();
    fresh.text.reserve(room);
    fresh.ends.reserve(kBlockLines);
    PrefaultText(fresh.text.data(), room * sizeof(char16_t));
    PrefaultText(fresh.ends.data(), kBlockLines * sizeof(std::uint32_t));
  }
  TBlock& block = blocks.back();
  if (ownBlock) block.text.reserve(block.text.size() + static_cast<std::size_t>(line.size()));
  block.text.insert(block.text.end(), line.utf16(), line.utf16() + line.size());
  block.ends.push_back(static_cast<std::uint32_t>(block.text.size()));
}

void TLineStore::Seal(TBlock& block) {
  // A full block never grows again: give back what growing it reserved, unless that is
  // little, as it is when the block took the room the last one did.
  const auto shrink = [](auto& v) {
    if (v.capacity() - v.size() > v.capacity() / 16) v.shrink_to_fit();
  };
  shrink(block.text);
  shrink(block.ends);
}

qsizetype TLineStore::BlockOf(qsizetype line) const {
  const auto after = std::upper_bound(firstLine_.begin(), firstLine_.end(), line);
  return static_cast<qsizetype>(after - firstLine_.begin()) - 1;
}

void TLineStore::Reindex(qsizetype fromBlock) {
  const auto blocks = static_cast<qsizetype>(blocks_.size());
  firstLine_.resize(blocks);
  firstChar_.resize(blocks);
  qsizetype line = fromBlock == 0 ? 0 : firstLine_[fromBlock - 1] + blocks_[fromBlock - 1].Lines();
  qint64 chars = fromBlock == 0 ? 0
                                : firstChar_[fromBlock - 1] +
                                      static_cast<qint64>(blocks_[fromBlock - 1].text.size());
  for (qsizetype b = fromBlock; b < blocks; ++b) {
    firstLine_[b] = line;
    firstChar_[b] = chars;
    line += blocks_[b].Lines();
    chars += static_cast<qint64>(blocks_[b].text.size());
  }
  lineCount_ = line;
  charCount_ = chars;
}

void TLineStore::AppendLines(QStringView lines) {
  const auto last = static_cast<qsizetype>(blocks_.size()) - 1;
  ForEachLine(lines, [this](QStringView line) { AddLine(blocks_, line); });
  Reindex(last);
}

void TLineStore::FillEmpty(QStringView lines) {
  blocks_.clear();
  ForEachLine(lines, [this](QStringView line) { AddLine(blocks_, line); });
  Reindex(0);
}

TTextPos TLineStore::Replace(TTextPos from, TTextPos to, QStringView text) {
  const qsizetype b1 = BlockOf(from.line), b2 = BlockOf(to.line);
  const QStringView head = Line(from.line).first(from.column);
  const QStringView tail = Line(to.line).sliced(to.column);
  std::vector<TBlock> rebuilt;
  for (qsizetype line = firstLine_[b1]; line < from.line; ++line) AddLine(rebuilt, Line(line));
  // The first and last new lines join what stays of the lines at either end.
  QString first = head.toString();
  QStringView rest = text;
  const qsizetype firstBreak = text.indexOf(u'\n');
  if (firstBreak < 0) {
    first += text;
    first += tail;
    AddLine(rebuilt, first);
  } else {
    first += text.first(firstBreak);
    AddLine(rebuilt, first);
    rest = text.sliced(firstBreak + 1);
    const qsizetype lastBreak = rest.lastIndexOf(u'\n');
    if (lastBreak >= 0) {
      ForEachLine(rest.first(lastBreak), [&](QStringView line) { AddLine(rebuilt, line); });
      rest = rest.sliced(lastBreak + 1);
    }
    QString last = rest.toString();
    last += tail;
    AddLine(rebuilt, last);
  }
  const qsizetype endOfB2 = firstLine_[b2] + blocks_[b2].Lines();
  for (qsizetype line = to.line + 1; line < endOfB2; ++line) AddLine(rebuilt, Line(line));
  Seal(rebuilt.back());

  blocks_.erase(blocks_.begin() + b1, blocks_.begin() + b2 + 1);
  blocks_.insert(blocks_.begin() + b1, std::make_move_iterator(rebuilt.begin()),
                 std::make_move_iterator(rebuilt.end()));
  Reindex(b1);
  return EndOf(from, text);
}

QString TLineStore::Text(TTextPos from, TTextPos to) const {
  QString text;
  text.reserve(static_cast<qsizetype>(OffsetOf(to) - OffsetOf(from)));
  for (qsizetype line = from.line; line <= to.line; ++line) {
    QStringView part = Line(line);
    if (line == to.line) part = part.first(to.column);
    if (line == from.line) part = part.sliced(from.column);
    text += part;
    if (line != to.line) text += u'\n';
  }
  return text;
}

qint64 TLineStore::OffsetOf(TTextPos pos) const {
  const qsizetype b = BlockOf(pos.line);
  const qsizetype i = pos.line - firstLine_[b];
  const std::uint32_t start = i == 0 ? 0 : blocks_[b].ends[i - 1];
  return firstChar_[b] + start + pos.line + pos.column;
}

TTextPos TLineStore::PosAt(qint64 offset) const {
  offset = std::clamp<qint64>(offset, 0, Length());
  // The offset where each block starts counts the line breaks before it too.
  qsizetype lo = 0, hi = static_cast<qsizetype>(blocks_.size()) - 1;
  while (lo < hi) {
    const qsizetype mid = (lo + hi + 1) / 2;
    if (firstChar_[mid] + firstLine_[mid] <= offset) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  const TBlock& block = blocks_[lo];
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
  pos.line = std::clamp<qsizetype>(pos.line, 0, lineCount_ - 1);
  pos.column = std::clamp<qsizetype>(pos.column, 0, LineLength(pos.line));
  return pos;
}

TTextPos TLineStore::EndOf(TTextPos at, QStringView text) {
  const qsizetype breaks = text.count(u'\n');
  if (breaks == 0) return {at.line, at.column + text.size()};
  return {at.line + breaks, text.size() - text.lastIndexOf(u'\n') - 1};
}
