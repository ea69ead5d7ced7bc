/*
 * Answers questions about code points from tables compiled into the program. Queries on a single
 * property search a table of ranges through InRanges, variation sequences search a table of pairs,
 * and emoji tag sequences are compared one by one. No state changes between calls, so they may
 * come in any order.
 */
#include "server/UnicodeProperties.h"

#include <algorithm>
#include <array>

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
constexpr bool InRanges(const TRange (&ranges)[N], char32_t c) {
  const auto* after =
      std::upper_bound(std::begin(ranges), std::end(ranges), c,
                       [](char32_t code, const TRange& r) { return code < r.first; });
  return after != std::begin(ranges) && c <= std::prev(after)->last;
}

// The selectors of the Ideographic Variation Database, the whole Variation Selectors
// Supplement block: the sequences they form are too many to list.
bool IsIdeographicVariationSelector(char32_t c) { return c >= 0xE0100 && c <= 0xE01EF; }
static_assert(InRanges(kVariationSelectors, 0xE0100) && InRanges(kVariationSelectors, 0xE01EF),
              "the ideographic variation selectors are not all Variation_Selector");

// Which ASCII characters are in `ranges`, worked out when compiling: the neighbours
// looked up are mostly ASCII, and need no search then.
template <std::size_t N>
constexpr std::array<bool, 0x80> AsciiIn(const TRange (&ranges)[N]) {
  std::array<bool, 0x80> in{};
  for (char32_t c = 0; c < 0x80; ++c) in[c] = InRanges(ranges, c);
  return in;
}

}  // namespace

bool IsInvisible(char32_t c) { return InRanges(kInvisible, c); }

bool IsVariationSelector(char32_t c) { return InRanges(kVariationSelectors, c); }

bool IsVariationSequence(char32_t base, char32_t selector) {
  if (IsIdeographicVariationSelector(selector)) return InRanges(kUnifiedIdeographs, base);
  // Must agree with the table's own order, base first and then selector, or the binary search
  // misses pairs that are there.
  const auto less = [](const TVariationSequence& a, const TVariationSequence& b) {
    return a.base != b.base ? a.base < b.base : a.selector < b.selector;
  };
  return std::binary_search(std::begin(kVariationSequences), std::end(kVariationSequences),
                            TVariationSequence{base, selector}, less);
}

bool IsExtendedPictographic(char32_t c) { return InRanges(kExtendedPictographic, c); }

bool IsEmojiModifier(char32_t c) { return InRanges(kEmojiModifiers, c); }

bool IsSpace(char32_t c) {
  static constexpr std::array<bool, 0x80> kAsciiSpaces = AsciiIn(kSpaces);
  // The comparison with 0x80 also keeps the index inside the array's 128 entries.
  return c < 0x80 ? kAsciiSpaces[c] : InRanges(kSpaces, c);
}

bool IsVirama(char32_t c) { return InRanges(kViramas, c); }

bool JoinsCursively(char32_t c) { return InRanges(kCursiveJoining, c); }

std::size_t EmojiTagSequenceLength(std::u32string_view text) {
  for (const std::u32string_view sequence : kEmojiTagSequences) {
    // On a text shorter than the sequence, substr stops at its end and the comparison fails. The
    // first match wins, so a sequence that begins another must come after it in the table.
    if (text.substr(0, sequence.size()) == sequence) return sequence.size();
  }
  return 0;
}

}  // namespace unicode
