// A peer's text as the log shows it: one line, in the order sent, with visible stand-ins.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include "logview/LogView.h"
#include "server/LogText.h"
#include "support/Utf8Of.h"

namespace {

constexpr const char* kUnicodeData = "/usr/share/unicode/";

std::string U(char32_t c) { return test_support::Utf8Of(c); }

bool IsScalarValue(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

// The text as the server writes it for the log: in UTF-16, in room of the length measured
// beforehand. Writing past that room shows as a changed guard after it.
QString VisibleUtf16(const std::string& text) {
  const auto units = static_cast<qsizetype>(VisibleLogTextUtf16Length(text));
  constexpr qsizetype kGuard = 16;
  QString room(units + kGuard, u'\uFFFF');
  char16_t* begin = reinterpret_cast<char16_t*>(room.data());
  const char16_t* end = WriteVisibleLogTextUtf16(begin, text);
  EXPECT_EQ(end - begin, units) << text;
  EXPECT_EQ(room.sliced(units), QString(kGuard, u'\uFFFF')) << text;
  return room.first(units);
}

TEST(VisibleLogText, ShowsEachCharacterThatBreaksReordersOrHidesALineByAStandIn) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"命令1", "命令1"},
      {"", ""},
      // Line breaks and C0 controls: the Control Pictures.
      {"a\nb", "a␊b"},
      {"a\r\n客户端连接:1.2.3.4", "a␍␊客户端连接:1.2.3.4"},
      {"\t\v\f", "␉␋␌"},
      {std::string(1, '\0') + "\x1F", "␀␟"},
      {"del\x7F", "del␡"},
      {"next" + U(0x85) + "line" + U(0x2028) + "para" + U(0x2029), "next␤line␤para␤"},
      // Qt's block separators in its text areas, noncharacters like the rest of them.
      {"A" + U(0xFDD0) + "客户端连接:10.6.6.6", "A⟨U+FDD0⟩客户端连接:10.6.6.6"},
      {U(0xFDD1) + U(0xFDEF) + U(0xFFFE) + U(0xFFFF), "⟨U+FDD1⟩⟨U+FDEF⟩⟨U+FFFE⟩⟨U+FFFF⟩"},
      {U(0x1FFFE) + U(0x10FFFF), "⟨U+1FFFE⟩⟨U+10FFFF⟩"},
      // Right-to-left override: "客户端断开:127.0.0.1" on screen without its stand-in.
      {U(0x202E) + "1.0.0.721:开断端户客", "⟨U+202E⟩1.0.0.721:开断端户客"},
      {U(0x061C) + U(0x200E) + U(0x200F) + U(0x202A) + U(0x202C) + U(0x2066) + U(0x2069),
       "⟨U+061C⟩⟨U+200E⟩⟨U+200F⟩⟨U+202A⟩⟨U+202C⟩⟨U+2066⟩⟨U+2069⟩"},
      // C1 controls.
      {U(0x80) + "x" + U(0x9B) + "31m" + U(0x9F), "⟨U+0080⟩x⟨U+009B⟩31m⟨U+009F⟩"},
      // A run of controls of every kind, then a joiner that has nothing visible before it.
      {"\x01" + U(0x80) + U(0x85) + "\x7F" + U(0x9F) + U(0x200D) + "x" + U(0x80) + U(0x80),
       "␁⟨U+0080⟩␤␡⟨U+009F⟩⟨U+200D⟩x⟨U+0080⟩⟨U+0080⟩"},
      // A text that equals a connection line is shown as it stands: it is one line.
      {"客户端连接:10.0.0.66", "客户端连接:10.0.0.66"},
      // What scripts need stays: joiners and variation selectors in the sequences they
      // belong to, combining marks, Arabic and Hebrew letters; so do the neighbours of
      // every range above, CJK punctuation, and the stand-ins themselves.
      {"👨" + U(0x200D) + "👩" + U(0x200D) + "👧 ☃" + U(0xFE0F) + " 葛" + U(0xE0100) + " e" + U(0x301),
       "👨" + U(0x200D) + "👩" + U(0x200D) + "👧 ☃" + U(0xFE0F) + " 葛" + U(0xE0100) + " e" +
           U(0x301)},
      {"سلام שלום", "سلام שלום"},
      {U(0xA0) + U(0x61B) + U(0x61D) + U(0x2027) + U(0x202F) + U(0x205F) + U(0xFDCF) + U(0xFDF0) +
           U(0xFFFD) + U(0x1FFFD) + U(0x10FFFD) + U(0x0600) + "١٢",
       U(0xA0) + U(0x61B) + U(0x61D) + U(0x2027) + U(0x202F) + U(0x205F) + U(0xFDCF) + U(0xFDF0) +
           U(0xFFFD) + U(0x1FFFD) + U(0x10FFFD) + U(0x0600) + "١٢"},
      {"“引号”，句号。感叹！冒号：（括号）…—·😀", "“引号”，句号。感叹！冒号：（括号）…—·😀"},
      {"␊ ⟨U+202E⟩ \\", "␊ ⟨U+202E⟩ \\"},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(VisibleLogText(text), shown) << text;
    EXPECT_EQ(VisibleUtf16(text), QString::fromStdString(shown)) << text;
  }
  std::string appended = "kept ";
  AppendVisibleLogText(appended, "a\nb");
  EXPECT_EQ(appended, "kept a␊b");
}

std::string Tags(std::string_view ascii) {
  std::string tags;
  for (const char c : ascii) tags += U(0xE0000 + static_cast<unsigned char>(c));
  return tags;
}

std::string TagStandIns(std::string_view ascii) {
  std::string shown;
  for (const char c : ascii) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const unsigned code = 0xE0000 + static_cast<unsigned char>(c);
    shown += "⟨U+E00";
    shown += kDigits[(code >> 4) & 0xF];
    shown += kDigits[code & 0xF];
    shown += "⟩";
  }
  return shown;
}

// No text can carry characters that a person cannot see: each shows by its stand-in,
// unless the script around it needs it there.
TEST(VisibleLogText, ShowsEveryInvisibleCharacterUnlessItsScriptNeedsItThere) {
  const std::string england = "🏴" + Tags("gbeng") + U(0xE007F);
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Text written in tags after a look-alike line.
      {"客户端连接:6.6.6.6" + Tags("SECRET rm -rf /"),
       "客户端连接:6.6.6.6" + TagStandIns("SECRET rm -rf /")},
      // Interlinear annotations, the object replacement, and the zero-width characters.
      {"1.2.3.4" + U(0xFFF9) + "a" + U(0xFFFA) + "b" + U(0xFFFB) + U(0xFFFC),
       "1.2.3.4⟨U+FFF9⟩a⟨U+FFFA⟩b⟨U+FFFB⟩⟨U+FFFC⟩"},
      {U(0x180E) + U(0x2060) + U(0x200B) + U(0x00AD) + U(0xFEFF) + U(0x034F) + U(0x3164) +
           U(0x115F) + U(0x2064) + U(0x206F) + U(0x1D173) + U(0x13430) + U(0xE0001),
       "⟨U+180E⟩⟨U+2060⟩⟨U+200B⟩⟨U+00AD⟩⟨U+FEFF⟩⟨U+034F⟩⟨U+3164⟩⟨U+115F⟩⟨U+2064⟩⟨U+206F⟩"
       "⟨U+1D173⟩⟨U+13430⟩⟨U+E0001⟩"},
      // U+FEFF at the start, in the middle and at the end.
      {U(0xFEFF) + "A" + U(0xFEFF) + "B" + U(0xFEFF), "⟨U+FEFF⟩A⟨U+FEFF⟩B⟨U+FEFF⟩"},
      // Joiners: in emoji sequences, beside a virama, between letters that join.
      {"🏳" + U(0xFE0F) + U(0x200D) + "🌈 🧑🏽" + U(0x200D) + "💻 🐻" + U(0x200D) + "❄" +
           U(0xFE0F),
       "🏳" + U(0xFE0F) + U(0x200D) + "🌈 🧑🏽" + U(0x200D) + "💻 🐻" + U(0x200D) + "❄" +
           U(0xFE0F)},
      {"क्" + U(0x200D) + "ष क्" + U(0x200C) + "ष र" + U(0x200D) + "्य",
       "क्" + U(0x200D) + "ष क्" + U(0x200C) + "ष र" + U(0x200D) + "्य"},
      {"می" + U(0x200C) + "خواهم", "می" + U(0x200C) + "خواهم"},
      // ... and nowhere else: between Latin or Chinese letters, beside a space, at either
      // end, two in a row, between emoji that form no sequence.
      {"a" + U(0x200D) + "b" + U(0x200C) + "c 中" + U(0x200D) + "文",
       "a⟨U+200D⟩b⟨U+200C⟩c 中⟨U+200D⟩文"},
      {U(0x200D) + "م " + U(0x200C) + "م" + U(0x200C), "⟨U+200D⟩م ⟨U+200C⟩م⟨U+200C⟩"},
      {"م" + U(0x200C) + U(0x200C) + "م", "م⟨U+200C⟩⟨U+200C⟩م"},
      // Any space is a space, not only U+0020: ideographic, no-break, em.
      {"م" + U(0x3000) + U(0x200C) + "م" + U(0x200D) + U(0xA0) + "क्" + U(0x200D) + U(0x2003),
       "م" + U(0x3000) + "⟨U+200C⟩م⟨U+200D⟩" + U(0xA0) + "क्⟨U+200D⟩" + U(0x2003)},
      {"👨" + U(0x200C) + "👩 1" + U(0x200D) + "👩", "👨⟨U+200C⟩👩 1⟨U+200D⟩👩"},
      // Variation selectors: after a character they form a sequence with, once.
      {"☃" + U(0xFE0F) + U(0xFE0F) + " a" + U(0xFE0F) + " ≩" + U(0xFE00) + " 葛" + U(0xE0101),
       "☃" + U(0xFE0F) + "⟨U+FE0F⟩ a⟨U+FE0F⟩ ≩" + U(0xFE00) + " 葛" + U(0xE0101)},
      {"a" + U(0xE0100) + U(0xFE0E) + "x", "a⟨U+E0100⟩⟨U+FE0E⟩x"},
      {"ᠠ" + U(0x180B) + " ᠠ" + U(0x180F), "ᠠ" + U(0x180B) + " ᠠ⟨U+180F⟩"},
      // Tags: only in a flag that they spell.
      {england + " x", england + " x"},
      {"🏴" + Tags("rmrf") + U(0xE007F), "🏴" + TagStandIns("rmrf") + "⟨U+E007F⟩"},
      {england + Tags("x"), england + TagStandIns("x")},
      {"🏴" + Tags("gbeng"), "🏴" + TagStandIns("gbeng")},
      {"a" + Tags("gbeng") + U(0xE007F), "a" + TagStandIns("gbeng") + "⟨U+E007F⟩"},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(VisibleLogText(text), shown) << text;
  }
}

// Every emoji and every variation sequence that Unicode names is shown as sent, read
// from Unicode's own lists (Debian's unicode-data).
TEST(VisibleLogText, ShowsEveryNamedEmojiAndVariationSequenceAsSent) {
  int sequences = 0;
  for (const char* list :
       {"emoji/emoji-test.txt", "emoji/emoji-sequences.txt", "emoji/emoji-zwj-sequences.txt",
        "emoji/emoji-variation-sequences.txt", "StandardizedVariants.txt"}) {
    std::ifstream file(std::string(kUnicodeData) + list);
    ASSERT_TRUE(file) << list;
    for (std::string line; std::getline(file, line);) {
      const std::string codes = line.substr(0, line.find_first_of(";#"));
      if (codes.find_first_not_of(' ') == std::string::npos) continue;
      if (line.find("unqualified") != std::string::npos ||
          line.find("minimally-qualified") != std::string::npos) {
        continue;  // an emoji without its presentation selector: drawn as text
      }
      std::string text;
      std::istringstream in(codes.substr(0, codes.find("..")));  // a range: its first
      for (unsigned code; in >> std::hex >> code;) text += U(code);
      ASSERT_EQ(VisibleLogText(text), text) << list << ": " << line;
      ++sequences;
    }
  }
  std::cout << sequences << " named sequences shown as sent\n";
  EXPECT_GT(sequences, 5000);
}

// The code points that a Unicode data file gives `property`.
std::set<char32_t> WithProperty(const char* list, std::string_view property) {
  std::set<char32_t> codes;
  std::ifstream file(std::string(kUnicodeData) + list);
  EXPECT_TRUE(file) << list;
  for (std::string line; std::getline(file, line);) {
    const auto semicolon = line.find(';');
    if (line.empty() || line[0] == '#' || semicolon == std::string::npos) continue;
    const auto name = line.find_first_not_of(' ', semicolon + 1);
    if (line.compare(name, property.size(), property) != 0 ||
        std::string_view(line).substr(name + property.size()).find_first_not_of(' ') !=
            line.find('#') - name - property.size()) {
      continue;
    }
    unsigned first = 0;
    unsigned last = 0;
    std::sscanf(line.c_str(), "%x..%x", &first, &last);  // NOLINT: a range or one code
    for (unsigned c = first; c <= std::max(first, last); ++c) codes.insert(c);
  }
  return codes;
}

// Every character, judged by Qt's and Unicode's own tables rather than by our lists,
// alone in a text: what breaks a line (the controls, the line and paragraph separators
// and the noncharacters) and what a person cannot see (the default-ignorable code
// points, the format characters but the prepended concatenation marks, which draw a
// sign, and U+FFFC) get a visible stand-in; every other character is shown as it is.
TEST(VisibleLogText, EveryCharacterIsShownAsItIsOrByAVisibleStandIn) {
  const std::set<char32_t> ignorable =
      WithProperty("DerivedCoreProperties.txt", "Default_Ignorable_Code_Point");
  const std::set<char32_t> prepended = WithProperty("PropList.txt", "Prepended_Concatenation_Mark");
  // Qt's tables may be of an older Unicode than the package's.
  const std::set<char32_t> format = WithProperty("extracted/DerivedGeneralCategory.txt", "Cf");
  ASSERT_TRUE(ignorable.count(0x200B) && ignorable.count(0xE0FFF) && prepended.count(0x0600) &&
              format.count(0xFFFB));
  const auto hidden = [&](char32_t c) {
    const QChar::Category category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph || QChar::isNonCharacter(c) ||
           ignorable.count(c) != 0 || (format.count(c) != 0 && !prepended.count(c)) || c == 0xFFFC;
  };
  int standIns = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (!IsScalarValue(c)) continue;
    const std::string text = U(c);
    const std::string shown = VisibleLogText(text);
    // As the server writes it, in the room it reserved for it before.
    ASSERT_EQ(VisibleUtf16(text), QString::fromStdString(shown))
        << "U+" << std::hex << static_cast<unsigned>(c);
    if (!hidden(c)) {
      ASSERT_EQ(shown, text) << "U+" << std::hex << static_cast<unsigned>(c);
      continue;
    }
    ++standIns;
    const QString visible = QString::fromStdString(shown);
    ASSERT_FALSE(visible.isEmpty()) << "U+" << std::hex << static_cast<unsigned>(c);
    for (const char32_t s : visible.toUcs4()) {
      ASSERT_TRUE(QChar::isPrint(s) && !hidden(s))
          << "U+" << std::hex << static_cast<unsigned>(c) << " shown as " << shown;
    }
  }
  // 65 controls, U+2028, U+2029, 66 noncharacters; 4174 default-ignorable code points
  // (the bidirectional controls among them), 19 format characters more and U+FFFC.
  std::cout << standIns << " characters shown by a stand-in\n";
  EXPECT_EQ(standIns, 65 + 2 + 66 + static_cast<int>(ignorable.size()) + 19 + 1);
}

// Qt's own text engine keeps the shown text of every character, all joined, on one line:
// in the server's log (a line ends only at '\n'; each line is laid out by QTextLayout,
// which also breaks at U+2028) and in Qt's text areas, the client's among them, where a
// copy of the log may be pasted (their documents end a block at '\r', U+2029, U+FDD0
// and U+FDD1 as well).
TEST(VisibleLogText, QtsTextEngineKeepsEveryTextOnOneLine) {
  static int argc = 1;
  static char name[] = "unit_tests";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);

  std::string joined;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (IsScalarValue(c)) AppendVisibleLogText(joined, U(c));
  }
  const QString line = QString::fromStdString(joined);

  TLogView log;
  log.AppendLines(line);
  EXPECT_EQ(log.Document().Store().LineCount(), 1);

  QFont font;
  font.setStyleStrategy(QFont::NoFontMerging);  // no fallback fonts: where lines break is all
  QTextLayout layout(line, font);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);  // only forced breaks start a new line
  layout.setTextOption(option);
  layout.beginLayout();
  int lines = 0;
  for (QTextLine next = layout.createLine(); next.isValid(); next = layout.createLine()) {
    next.setLineWidth(1e9);
    ++lines;
  }
  layout.endLayout();
  EXPECT_EQ(lines, 1);

  // A text cursor inserts as a text area's paste does; it needs no layout.
  QTextDocument document;
  QTextCursor(&document).insertText(line);
  const qsizetype breakAt = document.firstBlock().text().size();
  EXPECT_EQ(document.blockCount(), 1)
      << "a block ends at U+" << std::hex << (breakAt < line.size() ? line[breakAt].unicode() : 0);
}

}  // namespace
