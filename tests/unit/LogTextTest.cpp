// A peer's text as the log shows it: one line, in the order sent, with visible stand-ins.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include "logview/LogView.h"
#include "server/LogText.h"

namespace {

std::string U(char32_t c) { return QString::fromUcs4(&c, 1).toStdString(); }

bool IsScalarValue(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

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
      // A text that equals a connection line is shown as it stands: it is one line.
      {"客户端连接:10.0.0.66", "客户端连接:10.0.0.66"},
      // What scripts need stays: joiners, variation selectors, combining marks, Arabic and
      // Hebrew letters; so do the neighbours of every range above, CJK punctuation, and
      // the stand-ins themselves when a peer sends them.
      {"👨" + U(0x200D) + "👩" + U(0x200C) + "☃" + U(0xFE0F) + "葛" + U(0xE0100) + "e" + U(0x301),
       "👨" + U(0x200D) + "👩" + U(0x200C) + "☃" + U(0xFE0F) + "葛" + U(0xE0100) + "e" + U(0x301)},
      {"سلام שלום", "سلام שלום"},
      {U(0xA0) + U(0x61B) + U(0x61D) + U(0x200D) + U(0x2027) + U(0x202F) + U(0x2065) + U(0x206A) +
           U(0xFDCF) + U(0xFDF0) + U(0xFFFD) + U(0x1FFFD) + U(0x10FFFD),
       U(0xA0) + U(0x61B) + U(0x61D) + U(0x200D) + U(0x2027) + U(0x202F) + U(0x2065) + U(0x206A) +
           U(0xFDCF) + U(0xFDF0) + U(0xFFFD) + U(0x1FFFD) + U(0x10FFFD)},
      {"“引号”，句号。感叹！冒号：（括号）…—·😀", "“引号”，句号。感叹！冒号：（括号）…—·😀"},
      {"␊ ⟨U+202E⟩ \\", "␊ ⟨U+202E⟩ \\"},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(VisibleLogText(text), shown) << text;
  }
  std::string appended = "kept ";
  AppendVisibleLogText(appended, "a\nb");
  EXPECT_EQ(appended, "kept a␊b");
}

// Every character, judged by Qt's Unicode tables rather than by our own lists: the
// controls, the bidirectional controls and separators and the noncharacters get a
// visible stand-in; every other character is shown as it is.
TEST(VisibleLogText, EveryCharacterIsShownAsItIsOrByAVisibleStandIn) {
  const auto hidden = [](char32_t c) {
    switch (QChar::direction(c)) {
      case QChar::DirB:  // paragraph separators
      case QChar::DirLRE:
      case QChar::DirLRO:
      case QChar::DirRLE:
      case QChar::DirRLO:
      case QChar::DirPDF:
      case QChar::DirLRI:
      case QChar::DirRLI:
      case QChar::DirFSI:
      case QChar::DirPDI:
        return true;
      default:
        break;
    }
    const bool bidiMark = c == 0x061C || c == 0x200E || c == 0x200F;  // ALM, LRM, RLM
    return bidiMark || QChar::category(c) == QChar::Other_Control ||
           QChar::category(c) == QChar::Separator_Line ||
           QChar::category(c) == QChar::Separator_Paragraph || QChar::isNonCharacter(c);
  };
  int standIns = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (!IsScalarValue(c)) continue;
    const std::string text = U(c);
    const std::string shown = VisibleLogText(text);
    if (!hidden(c)) {
      ASSERT_EQ(shown, text) << "U+" << std::hex << static_cast<unsigned>(c);
      continue;
    }
    ++standIns;
    const QString visible = QString::fromStdString(shown);
    ASSERT_FALSE(visible.isEmpty());
    for (const char32_t s : visible.toUcs4()) {
      ASSERT_TRUE(QChar::isPrint(s) && !hidden(s))
          << "U+" << std::hex << static_cast<unsigned>(c) << " shown as " << shown;
    }
  }
  // 65 controls, 12 bidirectional controls, U+2028, U+2029, 66 noncharacters.
  EXPECT_EQ(standIns, 65 + 12 + 2 + 66);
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
  EXPECT_EQ(log.LineCount(), 1);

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
