#include "server/LogText.h"

#include <array>

namespace {

// Bytes that can start a character needing a stand-in: the C0 controls, U+007F, and the
// lead bytes of U+0080-U+00BF (C2), U+0600-U+063F (D8), U+2000-U+2FFF (E2),
// U+F000-U+FFFF (EF) and every plane above (F0-F4). A text without them (ASCII, CJK
// ideographs, most punctuation) is copied in one piece.
constexpr std::array<bool, 256> kMayStartStandIn = [] {
  std::array<bool, 256> table{};
  for (int byte = 0; byte < 0x20; ++byte) table[byte] = true;
  for (int byte : {0x7F, 0xC2, 0xD8, 0xE2, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4}) table[byte] = true;
  return table;
}();

bool IsLineBreak(char32_t c) { return c == 0x85 || c == 0x2028 || c == 0x2029; }

bool IsBidiControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

bool IsNoncharacter(char32_t c) { return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE; }

bool NeedsStandIn(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || IsLineBreak(c) || IsBidiControl(c) ||
         IsNoncharacter(c);
}

// U+0800..U+FFFF, which take three bytes.
void AppendThreeByteUtf8(std::string& out, char32_t c) {
  out += static_cast<char>(0xE0 | (c >> 12));
  out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (c & 0x3F));
}

// "⟨U+202E⟩": at least four upper-case hex digits, as code points are usually written.
void AppendBracketedCode(std::string& out, char32_t c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const int digits = c > 0xFFFFF ? 6 : c > 0xFFFF ? 5 : 4;
  out += "⟨U+";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kDigits[(c >> shift) & 0xF];
  out += "⟩";
}

void AppendStandIn(std::string& out, char32_t c) {
  if (c < 0x20) {
    AppendThreeByteUtf8(out, 0x2400 + c);  // the Control Pictures ␀ .. ␟
  } else if (c == 0x7F) {
    AppendThreeByteUtf8(out, 0x2421);  // ␡
  } else if (IsLineBreak(c)) {
    AppendThreeByteUtf8(out, 0x2424);  // ␤
  } else {
    AppendBracketedCode(out, c);  // no picture exists for the others
  }
}

// The first byte at or after `i` that may start a character needing a stand-in, or the
// end. Eight bytes at a time, as nearly every byte of a log text needs nothing.
std::size_t NextMayStartStandIn(std::string_view utf8, std::size_t i) {
  const auto at = [&](std::size_t k) {
    return kMayStartStandIn[static_cast<unsigned char>(utf8[k])];
  };
  for (; i + 8 <= utf8.size(); i += 8) {
    if (at(i) | at(i + 1) | at(i + 2) | at(i + 3) | at(i + 4) | at(i + 5) | at(i + 6) | at(i + 7)) {
      break;
    }
  }
  while (i < utf8.size() && !at(i)) ++i;
  return i;
}

struct TCharacter {
  char32_t code;
  std::size_t length;  // in bytes
};

TCharacter DecodeAt(std::string_view utf8, std::size_t i) {
  const auto lead = static_cast<unsigned char>(utf8[i]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (length == 1 || i + length > utf8.size()) return {lead, 1};  // cut short: copied as is
  char32_t code = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
  }
  return {code, length};
}

}  // namespace

std::string VisibleLogText(std::string_view utf8) {
  std::string out;
  AppendVisibleLogText(out, utf8);
  return out;
}

void AppendVisibleLogText(std::string& out, std::string_view utf8) {
  std::size_t copied = 0;  // utf8 up to here is in `out` already
  for (std::size_t i = NextMayStartStandIn(utf8, 0); i < utf8.size();
       i = NextMayStartStandIn(utf8, i)) {
    const TCharacter c = DecodeAt(utf8, i);
    if (NeedsStandIn(c.code)) {
      out.append(utf8.substr(copied, i - copied));
      AppendStandIn(out, c.code);
      copied = i + c.length;
    }
    i += c.length;
  }
  out.append(utf8.substr(copied));
}
