// The command message from the bytes up: the published test vectors, every way the
// bytes can arrive, and every way they can be wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "HeapInUse.h"
#include "common/CommandMessage.h"
#include "common/CommandParser.h"
#include "common/Utf8.h"
#include "net/CommandRun.h"
#include "net/IOHandler.h"
#include "net/SocketError.h"
#include "support/ReadCommand.h"
#include "support/ScriptedStream.h"
#include "support/Utf8Of.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

// The turns at writing long texts, as the server's connections share them.
TWorkTurns turns(1);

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
      EXPECT_EQ(ReadCommand(reader), vector.command);
      EXPECT_EQ(reader.InputBuffer().Size(), 0u);
      EXPECT_THROW(ReadCommand(reader), TIdConnClosedGracefully);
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
    EXPECT_EQ(ReadCommand(reader), first);
    if (piece == all.size()) {
      // Exactly the first message was consumed; the rest waits in the buffer.
      EXPECT_EQ(reader.InputBuffer().Size(), all.size() - firstBytes.size());
    }
    EXPECT_EQ(ReadCommand(reader), second);
    EXPECT_EQ(ReadCommand(reader), third);
    // Every byte was read as part of a message, and nothing more comes.
    EXPECT_EQ(reader.InputBuffer().Size(), 0u);
    EXPECT_THROW(ReadCommand(reader), TIdConnClosedGracefully);
  }
}

std::vector<std::string> Texts(const std::vector<TCommandInfo>& commands) {
  std::vector<std::string> texts;
  for (const auto& c : commands) texts.insert(texts.end(), {c.CommandName, c.ClientIP, c.Params});
  return texts;
}
std::vector<std::string> Texts(TTextPieces texts) {
  std::vector<std::string> joined(texts.Count());
  for (std::size_t i = 0; i < texts.Count(); ++i) {
    for (const std::string_view piece : texts.Text(i)) joined[i] += piece;
  }
  return joined;
}

TEST(CommandRun, TakesTheWholeMessagesInPlaceUpToTheFirstThatIsNotWholeOrWellFormed) {
  const std::vector<TCommandInfo> whole = {
      {"命令1", "192.168.1.5", "112233"}, {"", "", ""}, {"发送😀", "::1", "参数 🎉 ✓"}};
  TBytes wholeBytes;
  for (const auto& command : whole) wholeBytes = Concat({wholeBytes, WriteCommandMessage(command)});
  const TBytes next = WriteCommandMessage({"下一条", "10.0.0.1", "x"});
  std::vector<std::pair<std::string, TBytes>> tails = {{"nothing", {}}};
  for (std::size_t cut = 0; cut < next.size(); ++cut) {
    tails.push_back({"the next cut after " + std::to_string(cut) + " bytes",
                     TBytes(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(cut))});
  }
  for (int field = 0; field < 3; ++field) {
    TBytes fields[3] = {Field("a"), Field("b"), Field("c")};
    fields[field] = Field("ok\xFF");
    tails.push_back({"malformed UTF-8 in field " + std::to_string(field),
                     Concat({fields[0], fields[1], fields[2]})});
    fields[field] = Field(kMaxCommandTextBytes + 1, "");
    tails.push_back({"a count over the bound in field " + std::to_string(field),
                     Concat({fields[0], fields[1], fields[2]})});
  }
  const auto received = [](const TBytes& bytes) {
    auto reader = Reader(bytes);
    if (!bytes.empty()) reader.FillInputBuffer();  // one read brings them all
    return reader;
  };
  for (const auto& [name, tail] : tails) {
    SCOPED_TRACE(name);
    const TBytes bytes = Concat({wholeBytes, tail});
    auto reader = received(bytes);
    const char* const start = reinterpret_cast<const char*>(reader.InputBuffer().Data());
    {
      const TCommandRun run(reader, 100, turns);
      EXPECT_EQ(Texts(run.Texts()), Texts(whole));
      // The texts are the received bytes themselves, not copies.
      EXPECT_EQ(run.Texts().pieces.front().data(), start + 4);
    }
    // A message that is not whole or not well-formed is left in the buffer, for the
    // next run to wait for or to refuse.
    EXPECT_EQ(reader.InputBuffer().Size(), tail.size());
  }
  auto reader = received(wholeBytes);
  EXPECT_EQ(Texts(TCommandRun(reader, 2, turns).Texts()), Texts({whole[0], whole[1]}));
  EXPECT_EQ(Texts(TCommandRun(reader, 2, turns).Texts()), Texts({whole[2]}));
}

TEST(CommandRun, TakesEveryWholeMessageReceivedAndWaitsForTheNextWhenNoneIsWhole) {
  const std::vector<TCommandInfo> sent = {{"命令1", "192.168.1.5", "1"},
                                          {"命令2", "192.168.1.5", "2"},
                                          {"命令3", "", "3"},
                                          {"命令4", "::1", "4"},
                                          {"命令5", "", ""}};
  std::vector<TBytes> messages;
  for (const auto& command : sent) messages.push_back(WriteCommandMessage(command));
  const TBytes malformed = Concat({Field("a"), Field("\xC0\xAF"), Field("c")});
  TBytes all;
  for (const auto& message : messages) all = Concat({all, message});
  all = Concat({all, malformed});
  // The first read brings the first message and half the second; the next, the rest of
  // the second and everything after it.
  const std::size_t first = messages[0].size() + messages[1].size() / 2;
  auto reader = Reader(all, {first, all.size()});
  const auto run = [&](std::size_t most) {
    return Texts(TCommandRun(reader, most, turns).Texts());
  };
  EXPECT_EQ(run(10), Texts({sent[0]}));          // read as it came: nothing was whole before it
  EXPECT_EQ(run(10), Texts({sent[1]}));          // half of it was there: read as the rest came
  EXPECT_EQ(run(2), Texts({sent[2], sent[3]}));  // whole in the buffer, two at most
  EXPECT_EQ(run(10), Texts({sent[4]}));          // not with the malformed one after it
  EXPECT_THROW(run(10), TCommandFormatError);
}

TEST(CommandMessage, StreamCutAnywhereIsAClosedConnectionNotARecord) {
  const TBytes whole = WriteCommandMessage({"命令1", "192.168.1.5", "112233"});
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    auto closed = Reader(TBytes(whole.begin(), whole.begin() + cut), {2});
    EXPECT_THROW(ReadCommand(closed), TIdConnClosedGracefully);
    EXPECT_FALSE(closed.Connected());
    auto reset = Reader(TBytes(whole.begin(), whole.begin() + cut), {2}, true);
    EXPECT_THROW(ReadCommand(reset), TIdSocketError);
  }
}

TEST(CommandMessage, RefusesACountOverTheBoundBeforeReadingItsBytes) {
  // Only the header is there: a reader that tried to take the text would see the
  // connection close instead of refusing the count.
  for (const std::uint32_t count :
       {std::uint32_t{kMaxCommandTextBytes + 1}, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(count);
    auto first = Reader(Field(count, ""));
    EXPECT_THROW(ReadCommand(first), TCommandFormatError);
    auto last = Reader(Concat({Field("a"), Field("b"), Field(count, "")}));
    EXPECT_THROW(ReadCommand(last), TCommandFormatError);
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
      EXPECT_THROW(ReadCommand(reader), TCommandFormatError);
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

TEST(Utf8, ChecksATextInPiecesAsWholeWhereverItIsSplit) {
  // Texts that come over several reads are checked piece by piece; a split may fall inside
  // a character, inside a fault, or both.
  const std::vector<std::string> texts = {
      "a\xC3\xA9"
      "b",
      "命令\xF0\x9F\x98\x80",
      "\xF4\x8F\xBF\xBF",
      "\x80",
      "\xC0\xAF",
      "a\xE0\x80\xAF",
      "\xED\xA0\x80",
      "\xF4\x90\x80\x80",
      "命\xE4\xBB",
      "\xE5"
      "ab",
      "\xF0\x9F\x98"
      "a",
      "\xE5\x91\xBD\xBD",
      "\xC3"};
  for (const auto& text : texts) {
    for (std::size_t first = 0; first <= text.size(); ++first) {
      for (std::size_t second = first; second <= text.size(); ++second) {
        SCOPED_TRACE(testing::Message()
                     << testing::PrintToString(text) << " split at " << first << " and " << second);
        TUtf8Check check;
        const bool added = check.Add(text.substr(0, first)) &&
                           check.Add(text.substr(first, second - first)) &&
                           check.Add(text.substr(second));
        EXPECT_EQ(added && check.AtCharacterEnd(), IsValidUtf8(text));
      }
    }
  }
}

TEST(Utf8, WritesEveryCharacterAsUtf16ExactlyWhereverItSits) {
  const auto utf16 = [](const std::string& utf8) {
    const std::size_t units = Utf16Length(utf8);
    std::u16string room(units + 4, u'#');  // what is written past the length shows
    room.resize(static_cast<std::size_t>(WriteUtf16(room.data(), utf8) - room.data()));
    EXPECT_EQ(room.size(), units);
    return room;
  };
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::u16string unit = c <= 0xFFFF
                                    ? std::u16string(1, char16_t(c))
                                    : std::u16string{char16_t(0xD800 + ((c - 0x10000) >> 10)),
                                                     char16_t(0xDC00 + ((c - 0x10000) & 0x3FF))};
    // Alone (a U+FEFF at the start stays), and after ASCII that is read eight at a time.
    const std::string ascii(c % 11, 'a');
    ASSERT_EQ(utf16(test_support::Utf8Of(c)), unit) << std::hex << std::uint32_t(c);
    ASSERT_EQ(utf16(ascii + test_support::Utf8Of(c) + "bc"),
              std::u16string(ascii.begin(), ascii.end()) + unit + u"bc")
        << std::hex << std::uint32_t(c);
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

TEST(CommandRun, AConnectionThatFailsInALongTextGivesItsTurnBack) {
  const std::string text(kMaxCommandTextBytes, 'x');
  for (const bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset in the middle of a long text" : "closed in the middle of one");
    // One turn for both connections: a turn kept by the failed read would leave the next
    // waiting for ever. On a thread that is let go, so that such a test still ends.
    std::promise<std::size_t> read;
    std::future<std::size_t> next = read.get_future();
    std::thread([reset, text, read = std::move(read)]() mutable {
      TWorkTurns one(1);
      auto failing = Reader(Field(static_cast<std::uint32_t>(text.size()), text.substr(0, 100000)),
                            {40000}, reset);
      try {
        const TCommandRun run(failing, 1, one);
      } catch (const std::exception&) {
      }
      auto reader = Reader(WriteCommandMessage({text, "", ""}), {40000});
      read.set_value(Texts(TCommandRun(reader, 1, one).Texts()).front().size());
    }).detach();
    ASSERT_EQ(next.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "a connection that failed in the middle of a long text kept its turn";
    EXPECT_EQ(next.get(), text.size());
  }
}

TEST(CommandRun, AReaderHoldsOnlyWhatHasArrived) {
  // What the bytes of an unfinished text take, beyond the bytes themselves: the input
  // buffer, the piece that the last of them went into, and the list of the pieces.
  constexpr std::size_t kMostBeyondSent =
      TIdIOHandler::kRecvBufferSize + TCommandRun::kPieceSize + 1024;
  const std::string whole(kMaxCommandTextBytes, 'x');
  for (const std::size_t sent :
       {std::size_t{0}, std::size_t{10}, whole.size() / 2 + 3, whole.size() - 1}) {
    SCOPED_TRACE(std::to_string(sent) + " bytes of a text of 1 MiB sent");
    auto stream = std::make_unique<THeapWatchingStream>(
        Field(static_cast<std::uint32_t>(whole.size()), whole.substr(0, sent)));
    THeapWatchingStream& watched = *stream;
    TIdIOHandler reader(std::move(stream));
    const std::size_t before = HeapInUse();
    EXPECT_THROW(ReadCommand(reader), TIdConnClosedGracefully);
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
  EXPECT_EQ(ReadCommand(reader), command);
}

TEST(CommandMessage, WriterRefusesATextOverTheBound) {
  EXPECT_THROW(WriteCommandMessage({"", "", std::string(kMaxCommandTextBytes + 1, 'x')}),
               TCommandFormatError);
}

}  // namespace
