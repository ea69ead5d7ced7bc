// The log view's parts on their own: where the caret goes in a line, how lines fall into
// rows, the layout cache as it follows the document, and which rows the view shows.
#include <QFontMetricsF>
#include <QRandomGenerator>
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest>

#include "logview/CaretMotion.h"
#include "logview/LayoutCache.h"
#include "logview/LogDocument.h"
#include "logview/TextBoundaries.h"
#include "logview/Viewport.h"

namespace tb = text_boundaries;

namespace {

// A document and its rows at a width, as the view holds them.
struct TRowsOf {
  TLogDocument document;
  const TLineStore& store = document.Store();
  TLayoutCache layout{document};
  int pending = 0;  // lines that asked to be wrapped between events

  explicit TRowsOf(qreal width) {
    QObject::connect(&layout, &TLayoutCache::wrapNeeded, [this] { ++pending; });
    layout.SetFont(QFont(QStringLiteral("Tahoma"), -1));
    layout.SetWidth(width);
  }
  void WrapAll() {
    while (layout.WrapPending(std::chrono::steady_clock::now() + std::chrono::seconds(1), 0,
                              store.LineCount())) {
    }
  }
  // The text of every row of `line`, in order.
  QStringList Rows(qsizetype line) {
    QStringList rows;
    for (qsizetype row = 0; row < layout.Rows(line); ++row) {
      const TLineLayout::TRow r = layout.Row({line, row});
      rows << store.Line(line).sliced(r.start, r.end - r.start).toString();
    }
    return rows;
  }
};

}  // namespace

class LogViewPartsTest : public QObject {
  Q_OBJECT

 private slots:
  // Lines of megabytes, whose text the store keeps apart from the heap, read and edit as
  // short ones do, beside short ones and across them.
  void linesOfMegabytesAreKeptReadAndEditedAsShortOnes() {
    const QString huge(3 << 20, u'x');  // 6 MiB of UTF-16
    TLineStore store;
    QString expected = u"first"_qs;
    store.AppendLines(expected, true);
    for (const QString& lines : {huge + u"\nshort"_qs, u"y"_qs + huge, u"end"_qs}) {
      store.AppendLines(lines);
      expected += u'\n' + lines;
    }
    QCOMPARE(store.LineCount(), 5);
    QCOMPARE(store.LineLength(1), huge.size());
    QCOMPARE(store.Text({0, 0}, store.End()), expected);
    // From the middle of one long line to the middle of the other: both are rebuilt.
    const TTextPos end = store.Replace({1, 10}, {3, 20}, u"\n-\n"_qs);
    // "first\n" and 10 characters in, to 20 characters into "y" + huge.
    expected.replace(16, huge.size() + 17, u"\n-\n"_qs);
    QCOMPARE(end, (TTextPos{3, 0}));
    QCOMPARE(store.Text({0, 0}, store.End()), expected);
    QCOMPARE(store.LineLength(3), huge.size() + 1 - 20);
  }

  void theCaretMovesAsInTextAreas_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("nextCharacter");
    QTest::addColumn<int>("previousCharacter");
    QTest::addColumn<int>("previousCodePoint");
    // A letter and its accent, an emoji and what joins it, a surrogate pair, Chinese.
    QTest::newRow("accent") << u"e\u0301x"_qs << 2 << 3 << 0 << 1;
    QTest::newRow("before an accent") << u"e\u0301x"_qs << 0 << 2 << 0 << 0;
    QTest::newRow("joined emoji") << u"a👩\u200D💻b"_qs << 6 << 7 << 1 << 4;
    QTest::newRow("surrogate pair") << u"x😀y"_qs << 3 << 4 << 1 << 1;
    QTest::newRow("Chinese") << u"命令1"_qs << 1 << 2 << 0 << 0;
    QTest::newRow("end") << u"ab"_qs << 2 << 2 << 1 << 1;
  }
  void theCaretMovesAsInTextAreas() {
    QFETCH(QString, line);
    QFETCH(int, column);
    QFETCH(int, nextCharacter);
    QFETCH(int, previousCharacter);
    QFETCH(int, previousCodePoint);
    QCOMPARE(tb::NextCharacter(line, column), nextCharacter);
    QCOMPARE(tb::PreviousCharacter(line, column), previousCharacter);
    QCOMPARE(tb::PreviousCodePoint(line, column), previousCodePoint);
  }

  void wordsEndAtSpacesAndSeparators_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("wordStart");
    QTest::addColumn<int>("wordEnd");
    QTest::addColumn<int>("nextWord");
    QTest::addColumn<int>("previousWord");
    QTest::newRow("inside an address") << u"192.168.1.5"_qs << 5 << 4 << 7 << 7 << 4;
    QTest::newRow("at a separator") << u"192.168.1.5"_qs << 3 << 3 << 4 << 4 << 0;
    QTest::newRow("words") << u"alpha beta gamma"_qs << 7 << 6 << 10 << 11 << 6;
    QTest::newRow("line end after a word") << u"alpha beta"_qs << 10 << 6 << 10 << 10 << 6;
    // Hashes, keys and base64 in commands: a word of any length is one step.
    QString hex;
    for (int i = 0; i < 600; ++i) hex += QChar(u"0123456789abcdef"[i % 16]);
    QTest::newRow("a 600-character token") << hex << 300 << 0 << 600 << 600 << 0;
    QTest::newRow("a word of a mebibyte")
        << QString(1 << 20, u'x') + u" y"_qs << (1 << 19) << 0 << (1 << 20) << (1 << 20) + 1 << 0;
  }
  void wordsEndAtSpacesAndSeparators() {
    QFETCH(QString, line);
    QFETCH(int, column);
    QFETCH(int, wordStart);
    QFETCH(int, wordEnd);
    QFETCH(int, nextWord);
    QFETCH(int, previousWord);
    const auto [start, end] = tb::WordAt(line, column);
    QCOMPARE(start, wordStart);
    QCOMPARE(end, wordEnd);
    QCOMPARE(tb::NextWord(line, column), nextWord);
    QCOMPARE(tb::PreviousWord(line, column), previousWord);
  }

  // Every word step, and the word a double click selects, as Qt's own text areas take them
  // over the whole line: random lines of letters, marks, Chinese, surrogate pairs, every
  // kind of space and every character that might end a word.
  void wordStepsAreThoseOfTheStockTextArea() {
    const QStringList pieces = {u"a"_qs,      u"Z"_qs,      u"7"_qs,      u"_"_qs,
                                u"\u0301"_qs, u"命"_qs,     u"😀"_qs,      u" "_qs,
                                u"\t"_qs,     u"\u00a0"_qs, u"\u2003"_qs, u"\u3000"_qs,
                                u"\u200b"_qs, u"\\"_qs,     u"\u00b7"_qs, u"\u3002"_qs};
    const QString separators = u".,?!@#$:;-<>[](){}=/+%&^*'\"`~|"_qs;
    QRandomGenerator random(28);
    int compared = 0;
    for (int n = 0; n < 300; ++n) {
      QString line;
      for (int i = random.bounded(1, 30); i > 0; --i) {
        line += random.bounded(3) == 0 ? QString(separators[random.bounded(separators.size())])
                                       : pieces[random.bounded(pieces.size())];
      }
      const QTextLayout layout(line);
      QTextDocument document(line);
      for (int column = 0; column <= line.size(); ++column) {
        const QString where = QStringLiteral("\"%1\" at %2").arg(line).arg(column);
        QVERIFY2(
            tb::NextWord(line, column) == layout.nextCursorPosition(column, QTextLayout::SkipWords),
            qPrintable(u"next word of "_qs + where));
        QVERIFY2(tb::PreviousWord(line, column) ==
                     layout.previousCursorPosition(column, QTextLayout::SkipWords),
                 qPrintable(u"previous word of "_qs + where));
        QTextCursor cursor(&document);
        cursor.setPosition(column);
        cursor.select(QTextCursor::WordUnderCursor);
        const auto [start, end] = tb::WordAt(line, column);
        QVERIFY2(start == cursor.selectionStart() && end == cursor.selectionEnd(),
                 qPrintable(QStringLiteral("word under %1: %2-%3, the stock area %4-%5")
                                .arg(where)
                                .arg(start)
                                .arg(end)
                                .arg(cursor.selectionStart())
                                .arg(cursor.selectionEnd())));
        ++compared;
      }
    }
    qInfo("%d places compared", compared);
  }

  void aLineFallsIntoRowsThatCoverItWhole() {
    // A short line laid out at once, a long word, a long line of words and one of words
    // far apart wrapped a window at a time: the rows join up to the line, each fits the
    // width, none is empty.
    TRowsOf rows(200);
    QString words, spaced;
    for (int i = 0; words.size() < 20000; ++i) words += QStringLiteral("word%1 ").arg(i);
    for (int i = 0; spaced.size() < 5000; ++i)
      spaced += QStringLiteral("w%1").arg(i) + QString(100, u' ');
    rows.document.AppendLines(u"alpha beta gamma delta epsilon zeta eta theta iota kappa\n"_qs +
                              QString(30000, u'w') + u'\n' + words + u'\n' + spaced);
    QCOMPARE(rows.layout.Rows(0), 3);
    QVERIFY(rows.layout.WholeLine(0) != nullptr);
    QVERIFY(rows.layout.Rows(1) >= 1);
    QVERIFY(rows.layout.IsPending());  // the long lines wait for the rest of their rows
    QCOMPARE(rows.pending, 1);
    rows.Rows(2);
    rows.Rows(3);
    QCOMPARE(rows.pending, 3);
    rows.WrapAll();
    QVERIFY(!rows.layout.IsPending());
    const qreal width = rows.layout.Width();
    for (qsizetype line = 0; line < rows.store.LineCount(); ++line) {
      const QStringList texts = rows.Rows(line);
      QCOMPARE(texts.join(QString()), rows.store.Line(line).toString());
      for (qsizetype row = 0; row < texts.size(); ++row) {
        QVERIFY2(!texts[row].isEmpty(),
                 qPrintable(QStringLiteral("line %1 row %2").arg(line).arg(row)));
        // Its text, its selection and every place of its caret: the spaces it ends with
        // hang at the edge, as in every wrapped text.
        const TLineLayout::TRow r = rows.layout.Row({line, row});
        qreal widest = r.line.naturalTextWidth();
        for (qsizetype column = r.start; column <= r.end; ++column) {
          widest = std::max(widest, r.line.cursorToX(static_cast<int>(column - r.offset)));
        }
        QVERIFY2(widest <= width + 1,
                 qPrintable(QStringLiteral("line %1 row %2 (\"%3\") is %4 wide, the width %5")
                                .arg(line)
                                .arg(row)
                                .arg(texts[row])
                                .arg(widest)
                                .arg(width)));
      }
    }
    // Words are not broken: every row but the last of line 2 ends with a space.
    const QStringList wordRows = rows.Rows(2);
    for (qsizetype row = 0; row + 1 < wordRows.size(); ++row) QVERIFY(wordRows[row].endsWith(u' '));

    // A narrower width wraps again into more rows.
    const qsizetype before = rows.layout.Rows(0);
    QVERIFY(rows.layout.SetWidth(100));
    QVERIFY(!rows.layout.SetWidth(100));
    QVERIFY(rows.layout.Rows(0) > before);
  }

  void stepsAndPlacesCrossLinesAndStopAtTheEnds() {
    TRowsOf rows(60);
    rows.document.AppendLines(u"one two three four\nx\nfive six seven");
    const qsizetype firstRows = rows.layout.Rows(0);
    QVERIFY(firstRows >= 2);
    TRowPos at{0, 0};
    QVERIFY(rows.layout.Step(at, firstRows));
    QCOMPARE(at, (TRowPos{1, 0}));
    QCOMPARE(rows.layout.RowAt({2, 0}), (TRowPos{2, 0}));
    QCOMPARE(rows.layout.Start(rows.layout.RowAt({0, 18})).line, 0);
    at = {0, 0};
    QVERIFY(!rows.layout.Step(at, -1));
    QCOMPARE(at, (TRowPos{0, 0}));
    at = {2, rows.layout.Rows(2) - 1};
    QVERIFY(!rows.layout.Step(at, 5));
    QCOMPARE(at, (TRowPos{2, rows.layout.Rows(2) - 1}));
  }

  void theCaretMovesAcrossLinesAndRowsAndClicksSelectWordsAndLines() {
    TRowsOf rows(60);
    rows.document.AppendLines(u"one two three four\nx\ne\u0301 five six");
    const TCaretMotion motion(rows.layout);
    QCOMPARE(motion.NextCharacter({0, 18}, 1), (TTextPos{1, 0}));  // over the line break
    QCOMPARE(motion.NextCharacter({1, 0}, -1), (TTextPos{0, 18}));
    QCOMPARE(motion.NextCharacter({2, 0}, 1), (TTextPos{2, 2}));   // a letter and its accent
    QCOMPARE(motion.PreviousCodePoint({2, 2}), (TTextPos{2, 1}));  // the accent alone
    QCOMPARE(motion.PreviousCodePoint({1, 0}), (TTextPos{0, 18}));
    QCOMPARE(motion.NextWord({0, 0}, 1), (TTextPos{0, 4}));
    QCOMPARE(motion.NextCharacter({2, 11}, 1), (TTextPos{2, 11}));  // the end stays

    // The first line wraps at spaces: End stops before the space, and a place past a row's
    // end stays on that row.
    const auto [start, end] = motion.RowAround({0, 1});
    QCOMPARE(start, (TTextPos{0, 0}));
    QVERIFY(end.column < rows.layout.Row({0, 0}).end);
    QCOMPARE(rows.store.Line(0)[end.column], u' ');
    QVERIFY(motion.InRow({0, 0}, 1000).column < rows.layout.Row({0, 0}).end);
    QCOMPARE(motion.InRow({0, 0}, -5), (TTextPos{0, 0}));

    // A triple click takes the line and its break; a drag above takes whole lines up.
    const TCaretMotion::TRange line = motion.LineAround({1, 0});
    QCOMPARE(line, (TCaretMotion::TRange{{1, 0}, {2, 0}}));
    QCOMPARE(motion.ExtendByLines(line, {0, 3}), (TCaretMotion::TRange{{2, 0}, {0, 0}}));
    QCOMPARE(motion.ExtendByLines(line, {2, 3}), (TCaretMotion::TRange{{1, 0}, {2, 11}}));
  }

  void aDragAfterADoubleClickExtendsByWords() {
    TRowsOf rows(400);
    rows.document.AppendLines(u"e\u0301 five six seven");
    const TCaretMotion motion(rows.layout);
    const TCaretMotion::TRange word = motion.WordAround({0, 4});
    QCOMPARE(word, (TCaretMotion::TRange{{0, 3}, {0, 7}}));
    QCOMPARE(motion.ExtendByWords(word, {0, 5}, 0), word);  // within the word: the word
    // Over "six": to whichever of its edges is nearer the pointer.
    const qreal sixStart = motion.XOf({0, 8}), sixEnd = motion.XOf({0, 11});
    QCOMPARE(motion.ExtendByWords(word, {0, 9}, sixStart + 1),
             (TCaretMotion::TRange{{0, 3}, {0, 8}}));
    QCOMPARE(motion.ExtendByWords(word, {0, 10}, sixEnd - 1),
             (TCaretMotion::TRange{{0, 3}, {0, 11}}));
    // Back over "e\u0301": from the word's far end.
    QCOMPARE(motion.ExtendByWords(word, {0, 0}, motion.XOf({0, 0}) + 1),
             (TCaretMotion::TRange{{0, 7}, {0, 0}}));
    // A pointer outside the word under it (past the row's end): nothing new.
    QVERIFY(!motion.ExtendByWords(word, {0, 9}, sixEnd + 100));
  }

  void layoutsOffScreenAreDroppedPastTheLimit() {
    TRowsOf rows(400);
    QStringList lines;
    for (std::size_t i = 0; i < TLayoutCache::kKeptLines + 100; ++i) lines << QString::number(i);
    rows.document.AppendLines(lines.join(u'\n'));
    for (qsizetype line = 0; line < rows.store.LineCount(); ++line) rows.layout.Rows(line);
    const QTextLayout* shown = rows.layout.WholeLine(500);
    const QTextLayout* above = rows.layout.WholeLine(0);
    const QTextLayout* below = rows.layout.WholeLine(1000);
    rows.layout.Trim(490, 510);
    // Only the hundred over the bound go, the farthest from the shown lines: the last ones.
    QCOMPARE(rows.layout.KeptLines(), TLayoutCache::kKeptLines);
    QCOMPARE(rows.layout.WholeLine(500), shown);  // kept, not laid out again
    QCOMPARE(rows.layout.WholeLine(0), above);
    QCOMPARE(rows.layout.WholeLine(1000), below);
    QCOMPARE(rows.layout.KeptLines(), TLayoutCache::kKeptLines);
    QVERIFY(rows.layout.WholeLine(rows.store.LineCount() - 1) != nullptr);  // laid out anew
    QCOMPARE(rows.layout.KeptLines(), TLayoutCache::kKeptLines + 1);
  }

  // The cache hears of every change from the document: an edit drops the layouts of the
  // lines it touched and moves those below; appended lines leave every layout as it was,
  // but the empty line that took the first of them.
  void theLayoutCacheFollowsTheDocument() {
    TRowsOf rows(400);
    rows.layout.Rows(0);
    rows.document.AppendLines(u"zero\none\ntwo\nthree\nfour");
    QCOMPARE(rows.layout.WholeLine(0)->text(), u"zero"_qs);
    std::vector<const QTextLayout*> before;
    for (qsizetype line = 0; line < 5; ++line) before.push_back(rows.layout.WholeLine(line));

    rows.document.Edit({1, 1}, {2, 1}, u"x"_qs, TEditHistory::TKind::Other);
    QCOMPARE(rows.layout.KeptLines(), 3);
    QCOMPARE(rows.layout.WholeLine(0), before[0]);
    QCOMPARE(rows.layout.WholeLine(2), before[3]);
    QCOMPARE(rows.layout.WholeLine(3), before[4]);
    QCOMPARE(rows.layout.WholeLine(1)->text(), u"oxwo"_qs);

    rows.document.AppendLines(u"five\nsix");
    QCOMPARE(rows.layout.KeptLines(), 4);
    QCOMPARE(rows.layout.WholeLine(3), before[4]);
    QVERIFY(rows.document.Undo());
    QCOMPARE(rows.layout.WholeLine(1)->text(), u"one"_qs);
    QCOMPARE(rows.layout.WholeLine(2)->text(), u"two"_qs);
    QCOMPARE(rows.layout.WholeLine(3), before[3]);
    QCOMPARE(rows.layout.WholeLine(6)->text(), u"six"_qs);
  }

  void theViewFollowsTheEndUntilScrolledAway() {
    TRowsOf rows(400);
    const int rowHeight = rows.layout.RowHeight();
    TViewport view(rows.document, rows.layout);
    view.SetArea(QRect(0, 0, 400, 10 * rowHeight + TViewport::kMargin + 1));  // ten rows at the end
    QStringList lines;
    for (int i = 0; i < 100; ++i) lines << QString::number(i);
    rows.document.AppendLines(lines.join(u'\n'));
    QCOMPARE(view.Top(), (TRowPos{0, 0}));  // nothing moves it until it is told
    view.Settle();
    QVERIFY(view.FollowsEnd());
    QCOMPARE(view.Top(), (TRowPos{90, 0}));
    rows.document.AppendLines(u"100");
    view.Settle();
    QCOMPARE(view.Top(), (TRowPos{91, 0}));

    view.ScrollBy(-5);
    QVERIFY(!view.FollowsEnd());
    QCOMPARE(view.TopPos(), (TTextPos{86, 0}));
    rows.document.AppendLines(u"101");
    view.Settle();
    QCOMPARE(view.TopPos(), (TTextPos{86, 0}));

    // Showing a row above scrolls up to it; below, it comes in at the bottom.
    view.Show({10, 0});
    QCOMPARE(view.Top(), (TRowPos{10, 0}));
    view.Show({50, 0});
    QCOMPARE(view.Bottom(), (TRowPos{50, 0}));
    view.Show({101, 0});  // the last row: following again
    QVERIFY(view.FollowsEnd());
    QCOMPARE(view.Top(), view.EndTop());

    // Lines the user deletes above the view take the rows shown with them; the view stays
    // on the same text.
    view.ScrollBy(-40);
    const TTextPos top = view.TopPos();
    const QString shownText = rows.store.Line(top.line).toString();
    rows.document.Edit({5, 0}, {15, 0}, {}, TEditHistory::TKind::Other);
    QCOMPARE(view.TopPos(), (TTextPos{top.line - 10, 0}));
    QCOMPARE(rows.store.Line(view.TopPos().line).toString(), shownText);
    QVERIFY(!view.FollowsEnd());

    // At the top the text's margin shows above the first row.
    view.ScrollTo({0, 0});
    QCOMPARE(view.TopMargin(), TViewport::kMargin);
    view.ScrollBy(1);
    QCOMPARE(view.TopMargin(), 0);
  }
};

QTEST_MAIN(LogViewPartsTest)
#include "LogViewPartsTest.moc"
