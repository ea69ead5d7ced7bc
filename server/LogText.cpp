#include "server/LogText.h"

#include <algorithm>

namespace {

// Bytes that can start a character needing a stand-in in valid UTF-8.
bool MayNeedStandIn(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F || byte == 0xC2 || byte == 0xE2;
}

void AppendControlPicture(std::string& out, unsigned codePoint) {
  // U+2400..U+243F encode as E2 90 80+n.
  out += '\xE2';
  out += '\x90';
  out += static_cast<char>(0x80 + (codePoint - 0x2400));
}

}  // namespace

std::string VisibleLogText(std::string_view utf8) {
  std::string out;
  AppendVisibleLogText(out, utf8);
  return out;
}

void AppendVisibleLogText(std::string& out, std::string_view utf8) {
  if (std::none_of(utf8.begin(), utf8.end(),
                   [](char c) { return MayNeedStandIn(static_cast<unsigned char>(c)); })) {
    out += utf8;
    return;
  }
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    const auto next = [&](std::size_t k) {
      return i + k < utf8.size() ? static_cast<unsigned char>(utf8[i + k]) : 0;
    };
    if (byte < 0x20) {
      AppendControlPicture(out, 0x2400 + byte);
    } else if (byte == 0x7F) {
      AppendControlPicture(out, 0x2421);
    } else if (byte == 0xC2 && next(1) == 0x85) {  // U+0085 NEXT LINE
      AppendControlPicture(out, 0x2424);
      i += 1;
    } else if (byte == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
      AppendControlPicture(out, 0x2424);  // U+2028 and U+2029, line and paragraph separators
      i += 2;
    } else {
      out += static_cast<char>(byte);
    }
  }
}
