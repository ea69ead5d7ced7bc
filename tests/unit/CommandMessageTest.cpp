// The command message from the bytes up: the published test vectors, every way the
// bytes can arrive, and every way they can be wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HeapInUse.h"
#include "common/CommandMessage.h"
#include "common/Utf8.h"
#include "net/IOHandler.h"
#include "net/SocketError.h"
#include "support/ScriptedStream.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes Hex(const std::string& hex) {
  TBytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 3) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

TBytes Concat(std::initializer_list<TBytes> parts) {
  TBytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A field as raw bytes, so that tests can build messages the writer would refuse.
TBytes Field(std::uint32_t count, const std::string& payload) {
  TBytes bytes(4 + payload.size());
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(count >> (24 - 8 * i));
  std::copy(payload.begin(), payload.end(), bytes.begin() + 4);
  return bytes;
}
TBytes Field(const std::string& text) {
  return Field(static_cast<std::uint32_t>(text.size()), text);
}

TIdIOHandler Reader(TBytes bytes, std::vector<std::size_t> pieces = {}, bool reset = false) {
  return TIdIOHandler(
      std::make_unique<TScriptedStream>(std::move(bytes), std::move(pieces), reset));
}

struct TVector {
  const char* name;
  TCommandInfo command;
  TBytes bytes;
};

const std::vector<TVector>& Vectors() {
  static const std::vector<TVector> vectors = {
      {"fixed command",
       {"命令1", "192.168.1.5", "112233"},
       Hex("00 00 00 07 e5 91 bd e4 bb a4 31 00 00 00 0b 31 39 32 2e 31 36 38 2e 31 2e 35 "
           "00 00 00 06 31 31 32 32 33 33")},
      {"empty texts", {}, TBytes(12, 0)},
      {"Chinese, emoji and an empty middle field",
       {"发送😀", "", "参数 🎉 ✓"},
       Concat({Field("发送😀"), Field(""), Field("参数 🎉 ✓")})},
      {"largest text allowed",
       {std::string(kMaxCommandTextBytes, 'x'), "a", ""},
       Concat({Field(std::string(kMaxCommandTextBytes, 'x')), Field("a"), Field("")})},
  };
  return vectors;
}

TEST(CommandMessage, WritesTheTestVectors) {
  for (const auto& vector : Vectors()) {
    SCOPED_TRACE(vector.name);
    EXPECT_EQ(WriteCommandMessage(vector.command), vector.bytes);
  }
}

TEST(CommandMessage, ReadsEachMessageHoweverItsBytesArrive) {
  for (const auto& vector : Vectors()) {
    SCOPED_TRACE(vector.name);
    const std::size_t size = vector.bytes.size();
    std::vector<std::vector<std::size_t>> deliveries = {{size}, {1}, {3}, {7}};
    if (size < 100) {
      for (std::size_t split = 1; split < size; ++split) deliveries.push_back({split, size});
    }
    for (const auto& pieces : deliveries) {
      SCOPED_TRACE("first piece " + std::to_string(pieces.front()));
      auto reader = Reader(vector.bytes, pieces);
      EXPECT_EQ(ReadCommandMessage(reader), vector.command);
      EXPECT_EQ(reader.InputBuffer().Size(), 0u);
      EXPECT_THROW(ReadCommandMessage(reader), TIdConnClosedGracefully);
    }
  }
}

TEST(CommandMessage, ReadsMessagesBackToBackOneAtATime) {
  const TCommandInfo first{"命令1", "192.168.1.5", "112233"};
  const TCommandInfo second{"", "::1", ""};
  const TCommandInfo third{"第三", "", "x"};
  const TBytes firstBytes = WriteCommandMessage(first);
  const TBytes all = Concat({firstBytes, WriteCommandMessage(second), WriteCommandMessage(third)});
  for (const std::size_t piece : {all.size(), std::size_t{1}, std::size_t{5}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    auto reader = Reader(all, {piece});
    EXPECT_EQ(ReadCommandMessage(reader), first);
    if (piece == all.size()) {
      // Exactly the first message was consumed; the rest waits in the buffer.
      EXPECT_EQ(reader.InputBuffer().Size(), all.size() - firstBytes.size());
    }
    EXPECT_EQ(ReadCommandMessage(reader), second);
    EXPECT_EQ(ReadCommandMessage(reader), third);
    // Every byte was read as part of a message, and nothing more comes.
    EXPECT_EQ(reader.InputBuffer().Size(), 0u);
    EXPECT_THROW(ReadCommandMessage(reader), TIdConnClosedGracefully);
  }
}

TEST(CommandMessage, StreamCutAnywhereIsAClosedConnectionNotARecord) {
  const TBytes whole = WriteCommandMessage({"命令1", "192.168.1.5", "112233"});
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    auto closed = Reader(TBytes(whole.begin(), whole.begin() + cut), {2});
    EXPECT_THROW(ReadCommandMessage(closed), TIdConnClosedGracefully);
    EXPECT_FALSE(closed.Connected());
    auto reset = Reader(TBytes(whole.begin(), whole.begin() + cut), {2}, true);
    EXPECT_THROW(ReadCommandMessage(reset), TIdSocketError);
  }
}

TEST(CommandMessage, RefusesACountOverTheBoundBeforeReadingItsBytes) {
  // Only the header is there: a reader that tried to take the text would see the
  // connection close instead of refusing the count.
  for (const std::uint32_t count :
       {std::uint32_t{kMaxCommandTextBytes + 1}, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(count);
    auto first = Reader(Field(count, ""));
    EXPECT_THROW(ReadCommandMessage(first), TCommandFormatError);
    auto last = Reader(Concat({Field("a"), Field("b"), Field(count, "")}));
    EXPECT_THROW(ReadCommandMessage(last), TCommandFormatError);
  }
}

TEST(CommandMessage, RefusesMalformedUtf8InAnyField) {
  const std::vector<std::pair<const char*, std::string>> malformed = {
      {"lone continuation byte", "\x80"},
      {"overlong slash", "\xC0\xAF"},
      {"overlong three-byte", "\xE0\x80\xAF"},
      {"overlong four-byte", "\xF0\x80\x80\xAF"},
      {"UTF-16 surrogate", "\xED\xA0\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"byte never used", "ok\xFF"},
      {"sequence cut at the end", "命令\xE4\xBB"},
      {"lead byte followed by ASCII",
       "\xE5"
       "ab"},
  };
  for (const auto& [name, text] : malformed) {
    SCOPED_TRACE(name);
    for (int field = 0; field < 3; ++field) {
      auto reader = Reader(Concat({Field(field == 0 ? text : "a"), Field(field == 1 ? text : "b"),
                                   Field(field == 2 ? text : "c")}));
      EXPECT_THROW(ReadCommandMessage(reader), TCommandFormatError);
    }
    EXPECT_THROW(WriteCommandMessage({text, "", ""}), TCommandFormatError);
  }
}

TEST(CommandMessage, FindsMalformedUtf8WhereverItSitsInALongText) {
  // Long texts are checked several bytes at a time; a fault may sit at any offset.
  const std::vector<std::string> malformed = {"\x80", "\xFF", "\xC0\xAF", "\xED\xA0\x80",
                                              "\xE5"
                                              "ab"};
  const std::vector<std::string> wellFormed = {"\x7F", "\xC3\xA9", "命", "\xF0\x9F\x98\x80"};
  for (std::size_t offset = 0; offset <= 24; ++offset) {
    SCOPED_TRACE("at offset " + std::to_string(offset));
    const std::string before(offset, 'a'), after(24 - offset, 'b');
    for (const auto& fault : malformed) EXPECT_FALSE(IsValidUtf8(before + fault + after)) << fault;
    for (const auto& character : wellFormed) {
      EXPECT_TRUE(IsValidUtf8(before + character + after)) << character;
    }
    EXPECT_FALSE(IsValidUtf8(before + "\xE5\x91"));  // cut at the very end
  }
}

// A peer that sends `sent` bytes and then waits; when the reader asks for more, the stream
// notes how much the reader holds on the heap and reports the peer's close.
class THeapWatchingStream final : public TIdByteStream {
 public:
  explicit THeapWatchingStream(TBytes sent) : sent_(std::move(sent)) {}
  std::size_t heldWhenStalled = 0;

  std::size_t ReadSome(std::uint8_t* destination, std::size_t capacity) override {
    if (offset_ == sent_.size()) {
      heldWhenStalled = HeapInUse();
      return 0;
    }
    const std::size_t piece = std::min(capacity, sent_.size() - offset_);
    std::memcpy(destination, sent_.data() + offset_, piece);
    offset_ += piece;
    return piece;
  }
  void WriteAll(const std::uint8_t*, std::size_t) override {}
  void Shutdown() noexcept override {}
  void Close() noexcept override {}
  bool IsOpen() const noexcept override { return true; }
  bool PeerHasClosed() noexcept override { return offset_ == sent_.size(); }

 private:
  TBytes sent_;
  std::size_t offset_ = 0;
};

TEST(CommandMessage, AReaderHoldsOnlyWhatHasArrived) {
  // What the bytes of an unfinished text take, beyond the bytes themselves: the input
  // buffer and the piece that the last of them went into.
  constexpr std::size_t kMostBeyondSent =
      TIdIOHandler::kRecvBufferSize + TIdIOHandler::kPieceSize + 256;
  const std::string whole(kMaxCommandTextBytes, 'x');
  for (const std::size_t sent :
       {std::size_t{0}, std::size_t{10}, whole.size() / 2 + 3, whole.size() - 1}) {
    SCOPED_TRACE(std::to_string(sent) + " bytes of a text of 1 MiB sent");
    auto stream = std::make_unique<THeapWatchingStream>(
        Field(static_cast<std::uint32_t>(whole.size()), whole.substr(0, sent)));
    THeapWatchingStream& watched = *stream;
    TIdIOHandler reader(std::move(stream));
    const std::size_t before = HeapInUse();
    EXPECT_THROW(ReadCommandMessage(reader), TIdConnClosedGracefully);
    const std::size_t held = watched.heldWhenStalled - before;
    EXPECT_GE(held, sent);
    EXPECT_LE(held, sent + kMostBeyondSent);
  }
}

TEST(CommandMessage, AcceptsEveryWellFormedBoundaryCharacter) {
  const std::string text = std::string("\x7F") + "\xC2\x80" + "\xDF\xBF" + "\xE0\xA0\x80" +
                           "\xED\x9F\xBF" + "\xEE\x80\x80" + "\xEF\xBF\xBF" + "\xF0\x90\x80\x80" +
                           "\xF4\x8F\xBF\xBF" + std::string(1, '\0');
  const TCommandInfo command{text, text, text};
  auto reader = Reader(WriteCommandMessage(command), {1});
  EXPECT_EQ(ReadCommandMessage(reader), command);
}

TEST(CommandMessage, WriterRefusesATextOverTheBound) {
  EXPECT_THROW(WriteCommandMessage({"", "", std::string(kMaxCommandTextBytes + 1, 'x')}),
               TCommandFormatError);
}

}  // namespace
