#include "server/LogText.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "common/Utf8.h"
#include "server/UnicodeProperties.h"

namespace {

constexpr char32_t kNone = 0xFFFFFFFF;  // no character: the start or end of the text
constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kZeroWidthNonJoiner = 0x200C;
constexpr char32_t kEmojiPresentation = 0xFE0F;
constexpr char32_t kBlackFlag = 0x1F3F4;  // the base of the flags that tags spell

// The line and paragraph breaks that the standard itself defines: written here, not generated.
bool IsLineBreak(char32_t c) { return c == 0x85 || c == 0x2028 || c == 0x2029; }

// Unicode's stability policy keeps this set closed forever: written here, not generated.
bool IsNoncharacter(char32_t c) { return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE; }

// Breaks the line wherever it stands.
bool BreaksTheLine(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || IsLineBreak(c) || IsNoncharacter(c);
}

// Which first bytes, and which first two bytes of a character below U+10000, can start a
// character needing a stand-in, worked out once from the rules themselves. A text
// without them (ASCII, CJK ideographs, kana, full-width punctuation) is copied in one
// piece.
class TStandInFilter {
 public:
  TStandInFilter() {
    for (int byte = 0; byte < 0x20; ++byte) lead_[byte] = true;
    lead_[0x7F] = true;
    for (int byte = 0xF0; byte <= 0xF4; ++byte) lead_[byte] = true;  // checked one by one
    for (char32_t c = 0x80; c < 0x10000; ++c) {
      if (!BreaksTheLine(c) && !unicode::IsInvisible(c)) continue;
      const int lead = c < 0x800 ? 0xC0 | (c >> 6) : 0xE0 | (c >> 12);
      const int second = c < 0x800 ? c & 0x3F : (c >> 6) & 0x3F;
      lead_[lead] = true;
      seconds_[lead] |= std::uint64_t{1} << second;
    }
  }

  static const TStandInFilter& Get() {
    static const TStandInFilter filter;
    return filter;
  }

  bool MayStartAt(unsigned char byte) const { return lead_[byte]; }
  // `utf8[i]` is a byte for which MayStartAt holds.
  bool MayNeedStandInAt(std::string_view utf8, std::size_t i) const {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0xC0 || lead >= 0xF0) return true;
    return (seconds_[lead] >> (static_cast<unsigned char>(utf8[i + 1]) & 0x3F)) & 1;
  }

 private:
  std::array<bool, 256> lead_{};
  std::array<std::uint64_t, 256> seconds_{};
};

// Something a person sees, that a joiner can stand beside.
bool IsVisibleNonSpace(char32_t c) {
  return c != kNone && !BreaksTheLine(c) && !unicode::IsInvisible(c) && !unicode::IsSpace(c);
}

// Whether the invisible `c`, between `before` (kNone unless shown as itself) and `after`,
// changes how the visible text around it looks, so that the script there needs it.
bool ScriptNeeds(char32_t before, char32_t c, char32_t after) {
  if (unicode::IsVariationSelector(c)) return unicode::IsVariationSequence(before, c);
  if (c == kZeroWidthJoiner && unicode::IsExtendedPictographic(after) &&
      (unicode::IsExtendedPictographic(before) || unicode::IsEmojiModifier(before) ||
       before == kEmojiPresentation)) {
    return true;  // an emoji sequence such as 👨‍👩‍👧
  }
  if (c == kZeroWidthJoiner || c == kZeroWidthNonJoiner) {
    return IsVisibleNonSpace(before) && IsVisibleNonSpace(after) &&
           (unicode::IsVirama(before) || unicode::IsVirama(after) ||
            unicode::JoinsCursively(before) || unicode::JoinsCursively(after));
  }
  return false;
}

// Hands `put` each character (all below U+10000) of the stand-in for `c`, in order.
template <class TPut>
void PutStandIn(char32_t c, TPut put) {
  if (c < 0x20) return put(0x2400 + c);    // the Control Pictures ␀ .. ␟
  if (c == 0x7F) return put(0x2421);       // ␡
  if (IsLineBreak(c)) return put(0x2424);  // ␤
  // No picture exists for the others: "⟨U+202E⟩", with at least four upper-case hex
  // digits, as code points are usually written.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const int digits = c > 0xFFFFF ? 6 : c > 0xFFFF ? 5 : 4;
  put(0x27E8);
  put(U'U');
  put(U'+');
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) put(kDigits[(c >> shift) & 0xF]);
  put(0x27E9);
}

void AppendStandIn(std::string& out, char32_t c) {
  PutStandIn(c, [&out](char32_t k) {
    if (k < 0x80) {
      out += static_cast<char>(k);
    } else {  // U+0800..U+FFFF, which take three bytes
      out += static_cast<char>(0xE0 | (k >> 12));
      out += static_cast<char>(0x80 | ((k >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (k & 0x3F));
    }
  });
}

// The first byte at or after `i` that may start a character needing a stand-in, or the
// end. Eight bytes at a time, as nearly every byte of a log text needs nothing.
std::size_t NextMayStartStandIn(std::string_view utf8, std::size_t i) {
  const TStandInFilter& filter = TStandInFilter::Get();
  const auto at = [&](std::size_t k) {
    return filter.MayStartAt(static_cast<unsigned char>(utf8[k]));
  };
  for (;; ++i) {
    for (; i + 8 <= utf8.size(); i += 8) {
      if (at(i) | at(i + 1) | at(i + 2) | at(i + 3) | at(i + 4) | at(i + 5) | at(i + 6) |
          at(i + 7)) {
        break;
      }
    }
    while (i < utf8.size() && !at(i)) ++i;
    if (i == utf8.size() || filter.MayNeedStandInAt(utf8, i)) return i;
  }
}

struct TCharacter {
  char32_t code;
  std::size_t length;  // in bytes
};

// `utf8` must be valid UTF-8 and `i` the start of a character.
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

// The start of the character that ends at `i` (> 0).
std::size_t StartBefore(std::string_view utf8, std::size_t i) {
  do {
    --i;
  } while (i > 0 && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80);
  return i;
}

// The length in bytes of the flag that tags spell at `i`, or 0 when none begins there.
std::size_t EmojiTagSequenceAt(std::string_view utf8, std::size_t i) {
  constexpr std::size_t kLongest = 8;  // code points: the flag, up to six tags, the end tag
  std::u32string codes;
  std::array<std::size_t, kLongest + 1> ends{};  // ends[n]: the byte after n code points
  ends[0] = i;
  while (codes.size() < kLongest && ends[codes.size()] < utf8.size()) {
    const TCharacter c = DecodeAt(utf8, ends[codes.size()]);
    ends[codes.size() + 1] = ends[codes.size()] + c.length;
    codes += c.code;
  }
  const std::size_t length = unicode::EmojiTagSequenceLength(codes);
  return length == 0 ? 0 : ends[length] - i;
}

// The C0 or C1 control, or DEL, that starts at `i`: always shown by a stand-in, whatever
// stands around it. kNone when there is none.
char32_t ControlAt(std::string_view utf8, std::size_t i) {
  if (i >= utf8.size()) return kNone;
  const auto lead = static_cast<unsigned char>(utf8[i]);
  if (lead < 0x20 || lead == 0x7F) return lead;
  if (lead != 0xC2 || i + 1 >= utf8.size()) return kNone;
  const auto second = static_cast<unsigned char>(utf8[i + 1]);
  return second >= 0x80 && second <= 0x9F ? second : kNone;  // U+0080..U+009F
}

// Walks `utf8`, handing `sink` each piece shown as sent (Copy) and each character shown by
// a stand-in (StandIn), in order.
template <class TSink>
void ScanForStandIns(std::string_view utf8, TSink& sink) {
  std::size_t copied = 0;      // utf8 up to here is handed on already
  std::size_t standInEnd = 0;  // just after the last character shown by a stand-in
  for (std::size_t i = NextMayStartStandIn(utf8, 0); i < utf8.size();
       i = NextMayStartStandIn(utf8, i)) {
    const TCharacter c = DecodeAt(utf8, i);
    bool shown = !BreaksTheLine(c.code);
    if (shown && unicode::IsInvisible(c.code)) {
      const std::size_t start = i == 0 ? 0 : StartBefore(utf8, i);
      const char32_t before = i == 0 || i == standInEnd ? kNone : DecodeAt(utf8, start).code;
      if (before == kBlackFlag) {
        if (const std::size_t flag = EmojiTagSequenceAt(utf8, start); flag != 0) {
          i = start + flag;  // a flag such as England's: shown as sent
          continue;
        }
      }
      const std::size_t next = i + c.length;
      shown = ScriptNeeds(before, c.code, next < utf8.size() ? DecodeAt(utf8, next).code : kNone);
    }
    if (!shown) {
      sink.Copy(utf8.substr(copied, i - copied));
      sink.StandIn(c.code);
      i += c.length;
      // The controls that follow, as a flood of them brings, without looking them up.
      for (char32_t control; (control = ControlAt(utf8, i)) != kNone; i += control < 0x80 ? 1 : 2) {
        sink.StandIn(control);
      }
      copied = standInEnd = i;
      continue;
    }
    i += c.length;
  }
  sink.Copy(utf8.substr(copied));
}

struct TAppendSink {
  std::string& out;
  void Copy(std::string_view piece) { out.append(piece); }
  void StandIn(char32_t c) { AppendStandIn(out, c); }
};

struct TUtf16WriteSink {
  char16_t* out;
  void Copy(std::string_view piece) { out = WriteUtf16(out, piece); }
  void StandIn(char32_t c) {
    if (c >= 0x80 && c <= 0xFFFF && !IsLineBreak(c)) {
      // "⟨U+XXXX⟩" written in one go: a flood of controls makes one for every character.
      static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
      const char16_t units[8] = {0x27E8,
                                 u'U',
                                 u'+',
                                 kDigits[c >> 12],
                                 kDigits[(c >> 8) & 0xF],
                                 kDigits[(c >> 4) & 0xF],
                                 kDigits[c & 0xF],
                                 0x27E9};
      std::memcpy(out, units, sizeof units);
      out += 8;
      return;
    }
    PutStandIn(c, [this](char32_t k) { *out++ = static_cast<char16_t>(k); });
  }
};

struct TUtf16LengthSink {
  std::size_t units = 0;
  void Copy(std::string_view piece) { units += Utf16Length(piece); }
  void StandIn(char32_t c) {
    if (c < 0x20 || c == 0x7F || IsLineBreak(c)) {
      units += 1;  // a picture
    } else {
      units += 8 + (c > 0xFFFF) + (c > 0xFFFFF);  // ⟨U+, four to six digits, ⟩
    }
  }
};

}  // namespace

std::string VisibleLogText(std::string_view utf8) {
  std::string out;
  AppendVisibleLogText(out, utf8);
  return out;
}

void AppendVisibleLogText(std::string& out, std::string_view utf8) {
  TAppendSink sink{out};
  ScanForStandIns(utf8, sink);
}

char16_t* WriteVisibleLogTextUtf16(char16_t* out, std::string_view utf8) {
  TUtf16WriteSink sink{out};
  ScanForStandIns(utf8, sink);
  return sink.out;
}

std::size_t VisibleLogTextUtf16Length(std::string_view utf8) {
  // Nearly every text needs no stand-in: counted in the same pass that finds that out.
  const TStandInFilter& filter = TStandInFilter::Get();
  std::size_t units = 0;
  bool mayNeedStandIn = false;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    mayNeedStandIn |= filter.MayStartAt(byte);
    units += ((byte & 0xC0) != 0x80) + (byte >= 0xF0);
  }
  if (!mayNeedStandIn) return units;
  TUtf16LengthSink sink;
  ScanForStandIns(utf8, sink);
  return sink.units;
}
