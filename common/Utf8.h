#pragma once

#include <cstddef>
#include <string_view>

// True when `text` is well-formed UTF-8 as RFC 3629 defines it: no overlong forms,
// no surrogates, nothing above U+10FFFF, no truncated sequences.
bool IsValidUtf8(std::string_view text) noexcept;

// The same check for a text that comes in pieces, split anywhere, even inside a character.
class TUtf8Check {
 public:
  // The next piece; false once the text so far cannot begin well-formed UTF-8.
  bool Add(std::string_view piece) noexcept;
  // Whether the text so far ends where a character ends.
  bool AtCharacterEnd() const noexcept { return held_ == 0; }

 private:
  // The start of a character cut at the end of the last piece.
  unsigned char character_[4] = {};
  int held_ = 0;
  int length_ = 0;  // the bytes that character takes
};

// `utf8` (well-formed, as IsValidUtf8 says) as UTF-16, written from `out` on, where there
// is room for Utf16Length(utf8) units; returns the end. Exact: every character is written
// as it is, a U+FEFF at the start too.
char16_t* WriteUtf16(char16_t* out, std::string_view utf8) noexcept;
// How many UTF-16 units `utf8` (well-formed) takes: one a character, two above U+FFFF.
std::size_t Utf16Length(std::string_view utf8) noexcept;
