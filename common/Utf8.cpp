#include "common/Utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

bool IsValidUtf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    // Commands are mostly ASCII: skip it eight bytes at a time.
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    // Second-byte range depends on the lead byte; this is what rules out
    // overlong forms, surrogates and code points above U+10FFFF.
    int length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (end - p < length) return false;
    if (p[1] < low || p[1] > high) return false;
    for (int i = 2; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += length;
  }
  return true;
}

namespace {

// How many bytes the character that `lead` starts takes; 1 for a byte that cannot start
// one, which the check then refuses.
int SequenceLength(unsigned char lead) noexcept {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

}  // namespace

bool TUtf8Check::Add(std::string_view piece) noexcept {
  if (held_ != 0) {
    // Complete the character cut at the end of the last piece.
    const auto more =
        std::min<std::size_t>(piece.size(), static_cast<std::size_t>(length_ - held_));
    std::memcpy(character_ + held_, piece.data(), more);
    held_ += static_cast<int>(more);
    piece.remove_prefix(more);
    if (held_ < length_) {
      // Still cut: what has come must be continuation bytes.
      for (int i = 1; i < held_; ++i) {
        if ((character_[i] & 0xC0) != 0x80) return false;
      }
      return true;
    }
    held_ = 0;
    if (!IsValidUtf8({reinterpret_cast<const char*>(character_), std::size_t(length_)}))
      return false;
  }
  // A character cut at the end starts at the last byte that is no continuation byte,
  // within the last three.
  std::size_t whole = piece.size();
  for (std::size_t back = 1; back <= 3 && back <= piece.size(); ++back) {
    const auto byte = static_cast<unsigned char>(piece[piece.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;
    if (SequenceLength(byte) > static_cast<int>(back)) whole = piece.size() - back;
    break;
  }
  if (whole != piece.size()) {
    held_ = static_cast<int>(piece.size() - whole);
    length_ = SequenceLength(static_cast<unsigned char>(piece[whole]));
    std::memcpy(character_, piece.data() + whole, static_cast<std::size_t>(held_));
  }
  return IsValidUtf8(piece.substr(0, whole));
}

namespace {

bool IsAscii(std::uint64_t eightBytes) { return (eightBytes & 0x8080808080808080ull) == 0; }

}  // namespace

char16_t* WriteUtf16(char16_t* out, std::string_view utf8) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* const end = p + utf8.size();
  while (p < end) {
    // Mostly ASCII: eight bytes at a time, widened as they are.
    std::uint64_t word;
    while (end - p >= 8 && (std::memcpy(&word, p, sizeof word), IsAscii(word))) {
      for (int i = 0; i < 8; ++i) out[i] = p[i];
      p += 8;
      out += 8;
    }
    if (p == end) break;
    const unsigned lead = *p;
    const auto tail = [&](int i) { return static_cast<unsigned>(p[i] & 0x3F); };
    if (lead < 0x80) {
      *out++ = static_cast<char16_t>(lead);
      p += 1;
    } else if (lead < 0xE0) {
      *out++ = static_cast<char16_t>(((lead & 0x1F) << 6) | tail(1));
      p += 2;
    } else if (lead < 0xF0) {
      *out++ = static_cast<char16_t>(((lead & 0x0F) << 12) | (tail(1) << 6) | tail(2));
      p += 3;
    } else {
      const unsigned above =
          (((lead & 0x07) << 18) | (tail(1) << 12) | (tail(2) << 6) | tail(3)) - 0x10000;
      *out++ = static_cast<char16_t>(0xD800 | (above >> 10));
      *out++ = static_cast<char16_t>(0xDC00 | (above & 0x3FF));
      p += 4;
    }
  }
  return out;
}

std::size_t Utf16Length(std::string_view utf8) noexcept {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    units += ((byte & 0xC0) != 0x80) + (byte >= 0xF0);
  }
  return units;
}
