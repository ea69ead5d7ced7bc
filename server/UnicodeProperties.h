#pragma once

#include <cstddef>
#include <string_view>

// The Unicode properties by which the log decides what a person can see of a text, from
// the tables in UnicodeTables.inc (scripts/generate-unicode-tables.py makes them).
namespace unicode {

// Takes no room and draws nothing of its own: a default-ignorable code point, a format
// character that is not a prepended concatenation mark (those draw a sign over the
// digits after them), or U+FFFC, the object replacement character.
bool IsInvisible(char32_t c);
// A variation selector (Variation_Selector): a standardized, emoji, ideographic or
// Mongolian one.
bool IsVariationSelector(char32_t c);
// `base` followed by `selector` is a variation sequence that Unicode names (a
// standardized or emoji one), or an ideographic one: any unified ideograph followed by
// U+E0100..U+E01EF, as the Ideographic Variation Database is too large to carry.
bool IsVariationSequence(char32_t base, char32_t selector);
// A character that emoji sequences are made of, skin tones aside.
bool IsExtendedPictographic(char32_t c);
// An emoji modifier (Emoji_Modifier): one of the skin tones.
bool IsEmojiModifier(char32_t c);
// A space separator (general category Zs): blank room, which no joiner joins to anything.
bool IsSpace(char32_t c);
// A virama: a zero-width joiner or non-joiner beside it decides how its consonants join.
bool IsVirama(char32_t c);
// A letter of a cursive script (Arabic, Syriac, Mongolian, N'Ko...) that joins its
// neighbours: a zero-width joiner or non-joiner beside it decides whether it does.
bool JoinsCursively(char32_t c);
// The length in code points of the emoji tag sequence (a flag such as England's) that
// begins `text`, or 0 when none does.
std::size_t EmojiTagSequenceLength(std::u32string_view text);

}  // namespace unicode
