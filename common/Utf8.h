#pragma once

#include <string_view>

// True when `text` is well-formed UTF-8 as RFC 3629 defines it: no overlong forms,
// no surrogates, nothing above U+10FFFF, no truncated sequences.
bool IsValidUtf8(std::string_view text) noexcept;
