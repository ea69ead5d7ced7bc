#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/CommandMessage.h"
#include "common/Utf8.h"

// Reads command messages from bytes as they come, in pieces split anywhere: the one
// reading of the wire format, for the whole messages a read brings and for a long message
// that comes over many reads alike. It keeps where it is in a message between calls and
// copies nothing: each text's bytes are passed on as pieces of the bytes given to it.
class TCommandParser {
 public:
  enum class TResult {
    kWhole,      // a message ended: the bytes taken end with it
    kMore,       // every byte was taken, and the message needs more
    kMalformed,  // a count over the bound or malformed UTF-8: ThrowMalformed says which
  };
  struct TStep {
    TResult result;
    std::size_t taken;
  };
  // A piece of a text; `more` is how many bytes of the text are still to come, 0 in its
  // last piece (which is empty for an empty text).
  struct TPiece {
    int field;  // 0, 1, 2: CommandName, ClientIP, Params
    std::string_view bytes;
    std::size_t more;
  };

  // Takes bytes from the start of `bytes`, going on with the message begun by earlier
  // calls, up to the end of that message at most, and passes each piece of a text to
  // `piece` (void(const TPiece&)) in order. A count over the bound is refused before any
  // of its text is taken. After kMalformed the parser stays there.
  template <class OnPiece>
  TStep Parse(std::string_view bytes, OnPiece&& piece);

  // How many bytes the part being read now still needs: the rest of a count or of a text.
  // Reading no more than that never reads past the message.
  std::size_t Wanted() const noexcept { return inText_ ? left_ : sizeof head_ - headBytes_; }
  bool InText() const noexcept { return inText_; }
  [[noreturn]] void ThrowMalformed() const;

 private:
  TStep Malformed(std::size_t taken, std::uint32_t count) noexcept;

  int field_ = 0;
  bool inText_ = false;
  std::uint8_t head_[4] = {};
  std::size_t headBytes_ = 0;
  std::uint32_t left_ = 0;  // of the text being read
  TUtf8Check utf8_;
  bool malformed_ = false;
  std::uint32_t badCount_ = 0;  // the count refused, or 0 for malformed UTF-8
};

template <class OnPiece>
TCommandParser::TStep TCommandParser::Parse(std::string_view bytes, OnPiece&& piece) {
  if (malformed_) return {TResult::kMalformed, 0};
  std::size_t at = 0;
  for (;;) {
    bool wholeText = false;  // the text starts here and has all come
    if (!inText_) {
      if (headBytes_ == 0 && bytes.size() - at >= sizeof head_) {
        std::memcpy(head_, bytes.data() + at, sizeof head_);  // the usual case: all here
        at += sizeof head_;
      } else {
        while (headBytes_ < sizeof head_ && at < bytes.size()) {
          head_[headBytes_++] = static_cast<std::uint8_t>(bytes[at++]);
        }
        if (headBytes_ < sizeof head_) return {TResult::kMore, at};
        headBytes_ = 0;
      }
      const std::uint32_t count = (std::uint32_t{head_[0]} << 24) |
                                  (std::uint32_t{head_[1]} << 16) | (std::uint32_t{head_[2]} << 8) |
                                  std::uint32_t{head_[3]};
      // Refused before anything is read, so a peer cannot make us take 4 GiB.
      if (count > kMaxCommandTextBytes) return Malformed(at, count);
      left_ = count;
      inText_ = true;
      wholeText = bytes.size() - at >= count;
      if (!wholeText) utf8_ = {};
    }
    const std::string_view text = bytes.substr(at, left_);
    if (wholeText ? !IsValidUtf8(text) : !utf8_.Add(text)) return Malformed(at, 0);
    at += text.size();
    left_ -= static_cast<std::uint32_t>(text.size());
    if (left_ == 0 && !utf8_.AtCharacterEnd()) return Malformed(at, 0);
    if (!text.empty() || left_ == 0) piece(TPiece{field_, text, left_});
    if (left_ != 0) return {TResult::kMore, at};
    inText_ = false;
    if (++field_ == 3) {
      field_ = 0;
      return {TResult::kWhole, at};
    }
  }
}
