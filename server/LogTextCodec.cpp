/*
 * Adapts the visible-text functions to the TLineCodec interface, so that lengths and written text
 * follow the same rules, and hands out one stateless codec, built on the first call.
 */
#include "server/LogTextCodec.h"

#include "server/LogText.h"

namespace Server {

namespace {

class TLogTextCodec final : public TLineCodec {
 public:
  qsizetype Utf16Length(std::string_view utf8) const override {
    return static_cast<qsizetype>(VisibleLogTextUtf16Length(utf8));
  }
  char16_t* WriteUtf16(char16_t* out, std::string_view utf8) const override {
    return WriteVisibleLogTextUtf16(out, utf8);
  }
};

}  // namespace

const TLineCodec& LogTextCodec() {
  static const TLogTextCodec codec;
  return codec;
}

}  // namespace Server
