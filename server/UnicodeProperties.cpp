#include "server/UnicodeProperties.h"

#include <algorithm>

namespace unicode {

namespace {

struct TRange {
  char32_t first;
  char32_t last;
};

struct TVariationSequence {
  char32_t base;
  char32_t selector;
};

#include "server/UnicodeTables.inc"

template <std::size_t N>
bool InRanges(const TRange (&ranges)[N], char32_t c) {
  const auto* after =
      std::upper_bound(std::begin(ranges), std::end(ranges), c,
                       [](char32_t code, const TRange& r) { return code < r.first; });
  return after != std::begin(ranges) && c <= std::prev(after)->last;
}

bool IsIdeographicVariationSelector(char32_t c) { return c >= 0xE0100 && c <= 0xE01EF; }

}  // namespace

bool IsInvisible(char32_t c) { return InRanges(kInvisible, c); }

bool IsVariationSelector(char32_t c) {
  return (c >= 0xFE00 && c <= 0xFE0F) || IsIdeographicVariationSelector(c) ||
         (c >= 0x180B && c <= 0x180D) || c == 0x180F;
}

bool IsVariationSequence(char32_t base, char32_t selector) {
  if (IsIdeographicVariationSelector(selector)) return InRanges(kUnifiedIdeographs, base);
  const auto less = [](const TVariationSequence& a, const TVariationSequence& b) {
    return a.base != b.base ? a.base < b.base : a.selector < b.selector;
  };
  return std::binary_search(std::begin(kVariationSequences), std::end(kVariationSequences),
                            TVariationSequence{base, selector}, less);
}

bool IsExtendedPictographic(char32_t c) { return InRanges(kExtendedPictographic, c); }

bool IsEmojiModifier(char32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }

bool IsVirama(char32_t c) { return InRanges(kViramas, c); }

bool JoinsCursively(char32_t c) { return InRanges(kCursiveJoining, c); }

std::size_t EmojiTagSequenceLength(std::u32string_view text) {
  for (const std::u32string_view sequence : kEmojiTagSequences) {
    if (text.substr(0, sequence.size()) == sequence) return sequence.size();
  }
  return 0;
}

}  // namespace unicode
