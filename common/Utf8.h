#pragma once

#include <cstddef>
#include <string_view>

// True when `text` is well-formed UTF-8 as RFC 3629 defines it: no overlong forms,
// no surrogates, nothing above U+10FFFF, no truncated sequences.
bool IsValidUtf8(std::string_view text) noexcept;

// `utf8` (well-formed, as IsValidUtf8 says) as UTF-16, written from `out` on, where there
// is room for Utf16Length(utf8) units; returns the end. Exact: every character is written
// as it is, a U+FEFF at the start too.
char16_t* WriteUtf16(char16_t* out, std::string_view utf8) noexcept;
// How many UTF-16 units `utf8` (well-formed) takes: one a character, two above U+FFFF.
std::size_t Utf16Length(std::string_view utf8) noexcept;
