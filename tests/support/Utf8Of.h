#pragma once

#include <string>

namespace test_support {

// The UTF-8 of one scalar value, by hand: Qt's UTF-32 decoding would drop a U+FEFF (and
// a U+FFFE) as a byte-order mark.
inline std::string Utf8Of(char32_t c) {
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  const int length = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  std::string utf8(static_cast<std::size_t>(length), '\0');
  for (int k = length - 1; k > 0; --k, c >>= 6) utf8[k] = static_cast<char>(0x80 | (c & 0x3F));
  utf8[0] = static_cast<char>((0xF00 >> length) | c);
  return utf8;
}

}  // namespace test_support
