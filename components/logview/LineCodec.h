#pragma once

#include <string_view>

#include <QtGlobal>

// How a line kept as the bytes that came (UTF-8) reads as text: a line store keeps each
// line as it came and makes its UTF-16 only for what is laid out, drawn, copied or read.
// A codec may show a line differently from its bytes (the server shows the characters
// that would break or hide in a line as visible stand-ins); it must show the same bytes
// the same way every time.
class TLineCodec {
 public:
  virtual ~TLineCodec() = default;
  // The line's length as shown, in UTF-16 units.
  virtual qsizetype Utf16Length(std::string_view utf8) const = 0;
  // The line as shown, written from `out` on, where there is room for Utf16Length(utf8)
  // units; returns the end.
  virtual char16_t* WriteUtf16(char16_t* out, std::string_view utf8) const = 0;

  // Every character as it is.
  static const TLineCodec& Plain();
};
