// The log view as a person uses it: lines arriving, typing, selecting and copying,
// wrapping, following the end, undo that never touches the program's lines, the keyboard's
// Tab, and what assistive technology reads.
#include <QAccessible>
#include <QAccessibleEditableTextInterface>
#include <QClipboard>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest>

#include "logview/LogView.h"
#include "logview/LogViewAccessible.h"

namespace {

// A window whose only control is the log, as the server's.
struct TLogWindow {
  QWidget window;
  TLogView* log;

  explicit TLogWindow(QSize size = {300, 200}) {
    log = new TLogView(&window);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(log);
    window.resize(size);
    window.show();
    log->setFocus();
  }
};

QPoint Middle(const QRect& rect) { return rect.center(); }

}  // namespace

class LogViewTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { InstallLogViewAccessibility(); }  // as the server does

  void linesGoAtTheEndAndTheFirstFillsTheEmptyLog() {
    TLogWindow w;
    QCOMPARE(w.log->toPlainText(), QString());
    w.log->AppendLines(u"one");
    w.log->AppendLines(u"two\n\nthree");
    w.log->AppendLines(u"");
    QCOMPARE(w.log->toPlainText(), QStringLiteral("one\ntwo\n\nthree\n"));
    QCOMPARE(w.log->Document().Store().LineCount(), 5);
    QVERIFY(w.log->findChildren<QScrollBar*>().isEmpty());
  }

  void whatTheUserTypesStaysAndLinesStillGoAtTheEnd() {
    TLogWindow w;
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QTest::keyClicks(w.log, "note");
    w.log->AppendLines(u"客户端连接:127.0.0.1");
    QTest::keyClick(w.log, Qt::Key_Home);
    QTest::keyClicks(w.log, ">");
    QTest::keyClick(w.log, Qt::Key_End);
    QTest::keyClick(w.log, Qt::Key_Return);
    QInputMethodEvent chinese;  // as an input method commits what the user chose
    chinese.setCommitString(QStringLiteral("中文"));
    QApplication::sendEvent(w.log, &chinese);
    QTest::keyClicks(w.log, " ok");
    w.log->AppendLines(u"客户端断开:127.0.0.1");
    QCOMPARE(w.log->toPlainText(),
             QStringLiteral(">note\n中文 ok\n客户端连接:127.0.0.1\n客户端断开:127.0.0.1"));
    // Backspace and Delete take one character each, a surrogate pair whole.
    w.log->AppendLines(u"x😀y");
    w.log->Control().Select({4, 3}, {4, 3});
    QTest::keyClick(w.log, Qt::Key_Backspace);
    QTest::keyClick(w.log, Qt::Key_Home);
    QTest::keyClick(w.log, Qt::Key_Delete);
    QCOMPARE(w.log->Document().Store().Line(4).toString(), QStringLiteral("y"));
  }

  void tabNeitherTypesNorMovesTheFocusAway() {
    TLogWindow w;
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    w.log->AppendLines(u"line");
    QTest::keyClick(w.log, Qt::Key_Tab);
    QTest::keyClick(w.log, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(w.log->toPlainText(), QStringLiteral("line"));
    QCOMPARE(QApplication::focusWidget(), w.log);
  }

  void theUserSelectsWithKeysAndMouseAndCopies() {
    TLogWindow w;
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    w.log->AppendLines(u"命令1\n192.168.1.5\n112233");
    w.log->Control().Select({1, 0}, {1, 0});
    QTest::keyClick(w.log, Qt::Key_End, Qt::ShiftModifier);
    QTest::keyClick(w.log, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(w.log, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(w.log->Control().SelectedText(), QStringLiteral("192.168.1.5\n1"));
    QTest::keyClick(w.log, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("192.168.1.5\n1"));

    // A drag from the first character of the first line to the end of the last.
    const QRect first = w.log->Control().CharacterRect({0, 0});
    const QRect last = w.log->Control().CharacterRect({2, 5});
    QVERIFY(!first.isEmpty() && !last.isEmpty());
    QTest::mousePress(w.log, Qt::LeftButton, {}, first.topLeft() + QPoint(0, first.height() / 2));
    QMouseEvent move(QEvent::MouseMove, last.topRight() + QPoint(1, last.height() / 2),
                     w.log->mapToGlobal(last.topRight()), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(w.log, &move);
    QTest::mouseRelease(w.log, Qt::LeftButton, {}, last.topRight() + QPoint(1, last.height() / 2));
    QCOMPARE(w.log->Control().SelectedText(), QStringLiteral("命令1\n192.168.1.5\n112233"));
    QTest::mouseDClick(w.log, Qt::LeftButton, {}, Middle(w.log->Control().CharacterRect({1, 5})));
    QCOMPARE(w.log->Control().SelectedText(), QStringLiteral("168"));

    // Select all, cut, and paste it back.
    QTest::keyClick(w.log, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w.log, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(w.log->toPlainText(), QString());
    QTest::keyClick(w.log, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(w.log, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(w.log->toPlainText(),
             QStringLiteral("命令1\n192.168.1.5\n112233命令1\n192.168.1.5\n112233"));
  }

  void linesWrapAtWordsAndALongWordAnywhere() {
    TLogWindow w({200, 300});
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    const QString words =
        QStringLiteral("alpha beta gamma delta epsilon zeta eta theta iota kappa");
    const QString word = QString(120, u'w');
    w.log->AppendLines(words + u'\n' + word);
    const auto top = [&](qsizetype line, qsizetype column) {
      const QRect rect = w.log->Control().CharacterRect({line, column});
      [&] { QVERIFY2(!rect.isEmpty(), "the character is not on screen"); }();
      [&] { QVERIFY(w.log->contentsRect().contains(rect)); }();
      return rect.top();
    };
    QSet<int> rows;
    for (qsizetype start = 0; start < words.size();) {
      const qsizetype end =
          words.indexOf(u' ', start) < 0 ? words.size() : words.indexOf(u' ', start);
      QCOMPARE(top(0, end - 1), top(0, start));  // every word on one row
      rows.insert(top(0, start));
      start = end + 1;
    }
    QVERIFY(rows.size() > 1);          // and the line wrapped
    QVERIFY(top(1, 119) > top(1, 0));  // a word longer than a row is broken
    QCOMPARE(w.log->Document().Store().Line(1).toString(), word);

    // A narrower window wraps the same lines again.
    const int before = top(1, 119) - top(1, 0);
    w.window.resize(120, 300);
    QTRY_VERIFY(top(1, 119) - top(1, 0) > before);
  }

  // Every line starts at the left and runs to the right, whatever letter it begins with,
  // so that no line can take another's shape; a right-to-left run inside it still reads
  // right to left. (A stock text area lays a line out right to left when its first
  // strong letter is Arabic or Hebrew.)
  void everyLineRunsLeftToRightWhateverItsFirstLetter() {
    TLogWindow w({400, 200});
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    // A tatweel, an Arabic letter, before what would otherwise read "客户端断开:6.6.6.6".
    const QString forged = QStringLiteral("\u06406.6.6.6:客户端断开");
    const QString arabic = QStringLiteral("سلام");
    const QString hebrew = QStringLiteral("שלום");
    const QString mixed = QStringLiteral("ab שלום cd");
    w.log->AppendLines(
        QStringList{QStringLiteral("ab"), forged, arabic, hebrew, mixed}.join(u'\n'));
    const auto x = [&](qsizetype line, qsizetype column) {
      const QRect rect = w.log->Control().CharacterRect({line, column});
      [&] { QVERIFY2(!rect.isEmpty(), "the character is not on screen"); }();
      return rect.left();
    };
    const auto leftmost = [&](qsizetype line) {
      int left = INT_MAX;
      for (qsizetype c = 0; c < w.log->Document().Store().Line(line).size(); ++c)
        left = std::min(left, x(line, c));
      return left;
    };
    const int margin = x(0, 0);

    // The forged line begins at the left with its address (which reads on from the
    // tatweel, right to left), and the words that would start it are at its right end.
    const qsizetype colon = forged.indexOf(u':');
    QCOMPARE(leftmost(1), margin);
    QVERIFY(x(1, 1) < x(1, colon));
    QVERIFY(x(1, colon) < x(1, colon + 1));
    QVERIFY(x(1, colon + 1) < x(1, colon + 2));
    // A line wholly in Arabic or in Hebrew begins at the left too, read right to left.
    for (const qsizetype line : {2, 3}) {
      QCOMPARE(leftmost(line), margin);
      QVERIFY(x(line, 0) > x(line, 3));
    }
    // Right to left inside, left to right around it.
    QVERIFY(x(4, 1) < x(4, 5) && x(4, 4) > x(4, 5) && x(4, 4) < x(4, 8));
  }

  void aFieldOfAMebibyteWithoutASpaceIsShownWhole() {
    TLogWindow w({635, 439});
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QString field;
    for (int i = 0; i < 1048576; ++i) field += QChar(char16_t(u'a' + i % 26));
    w.log->AppendLines(u"命令1");
    w.log->AppendLines(field);
    w.log->AppendLines(u"112233");
    // Wrapped a slice at a time, between events, until its end is on screen.
    QTRY_VERIFY_WITH_TIMEOUT(!w.log->Control().CharacterRect({1, field.size() - 1}).isEmpty() &&
                                 !w.log->IsLayoutPending(),
                             60000);
    QCOMPARE(w.log->Document().Store().Line(1).size(), field.size());
    QVERIFY(w.log->Document().Store().Line(1) == field);
    QVERIFY(w.log->Viewport().FollowsEnd());
    // The field's last characters are on screen, just above the last line.
    const QRect end = w.log->Control().CharacterRect({1, field.size() - 1});
    QVERIFY(!end.isEmpty());
    QVERIFY(end.bottom() < w.log->Control().CharacterRect({2, 0}).top());
  }

  void itFollowsTheEndUntilTheUserMovesAway() {
    TLogWindow w({300, 200});
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    for (int i = 0; i < 100; ++i) w.log->AppendLines(QString::number(i));
    QTRY_VERIFY(!w.log->Control().CharacterRect({99, 0}).isEmpty());
    QVERIFY(w.log->Control().CharacterRect({50, 0}).isEmpty());

    QWheelEvent up(QPointF(50, 50), w.log->mapToGlobal(QPointF(50, 50)), {}, QPoint(0, 120 * 5),
                   Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w.log, &up);
    QVERIFY(!w.log->Viewport().FollowsEnd());
    const TTextPos top = w.log->Viewport().TopPos();
    w.log->AppendLines(u"new");
    QApplication::processEvents();
    QCOMPARE(w.log->Viewport().TopPos(), top);
    QVERIFY(w.log->Control().CharacterRect({100, 0}).isEmpty());

    QTest::keyClick(w.log, Qt::Key_End, Qt::ControlModifier);  // the caret to the end
    QVERIFY(w.log->Viewport().FollowsEnd());
    w.log->AppendLines(u"newer");
    QTRY_VERIFY(!w.log->Control().CharacterRect({101, 0}).isEmpty());
  }

  void paintingNeverMovesTheView() {
    // Lines that arrive move the view once a frame; a paint in between shows the view
    // where it was, and never moves it itself.
    TLogWindow w({300, 200});
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    for (int i = 0; i < 100; ++i) w.log->AppendLines(QString::number(i));
    QTRY_VERIFY(!w.log->Control().CharacterRect({99, 0}).isEmpty());
    const TTextPos top = w.log->Viewport().TopPos();
    for (int i = 100; i < 150; ++i) w.log->AppendLines(QString::number(i));
    w.log->grab();
    w.log->repaint();
    QCOMPARE(w.log->Viewport().TopPos(), top);
    QVERIFY(w.log->IsLayoutPending());
    QTRY_VERIFY(!w.log->Control().CharacterRect({149, 0}).isEmpty());
    QVERIFY(w.log->Viewport().TopPos() > top);
    QVERIFY(w.log->Viewport().FollowsEnd());
  }

  void undoAndRedoNeverTouchTheProgramsLines() {
    TLogWindow w;
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    w.log->AppendLines(u"A");
    QTest::keyClick(w.log, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(w.log, "bc");
    w.log->AppendLines(u"B");
    QTest::keyClick(w.log, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.log->toPlainText(), QStringLiteral("A\nB"));
    QTest::keyClick(w.log, Qt::Key_Z, Qt::ControlModifier);  // nothing more of the user's
    QCOMPARE(w.log->toPlainText(), QStringLiteral("A\nB"));
    QTest::keyClick(w.log, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(w.log->toPlainText(), QStringLiteral("Abc\nB"));

    // The user deletes everything; lines arrive; undo puts the user's text back before them.
    QTest::keyClick(w.log, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w.log, Qt::Key_Delete);
    w.log->AppendLines(u"C");
    QCOMPARE(w.log->toPlainText(), QStringLiteral("\nC"));
    QTest::keyClick(w.log, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.log->toPlainText(), QStringLiteral("Abc\nB\nC"));
    QTest::keyClick(w.log, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.log->toPlainText(), QStringLiteral("A\nB\nC"));
    QVERIFY(!w.log->Document().CanUndo());
  }

  void editsAcrossBlocksKeepEveryLineAndUndoRestoresThem() {
    // Enough lines for several of the store's blocks, edited at random places with text
    // that adds and removes lines, against a plain string doing the same.
    TLogView log;
    QString model;
    for (int i = 0; i < 20000; i += 1000) {
      QStringList lines;
      for (int j = i; j < i + 1000; ++j) lines << QStringLiteral("line %1").arg(j);
      log.AppendLines(lines.join(u'\n'));
      model += (i == 0 ? QString() : QStringLiteral("\n")) + lines.join(u'\n');
    }
    const QString original = model;
    QRandomGenerator random(7);
    const QString inserts[] = {QString(), u"x"_qs, u"a\nb"_qs, u"\n\n"_qs,
                               QString(5000, u'z') + u'\n'};
    for (int edit = 0; edit < 200; ++edit) {
      const qint64 a = random.bounded(model.size() + 1), b = random.bounded(model.size() + 1);
      const qint64 from = std::min(a, b), to = std::min(std::max(a, b), from + 30000);
      const QString& text = inserts[random.bounded(5)];
      const TLineStore& store = log.Document().Store();
      QCOMPARE(store.OffsetOf(store.PosAt(from)), from);
      log.Control().ReplaceAsUser(store.PosAt(from), store.PosAt(to), text);
      model.replace(from, to - from, text);
      QCOMPARE(store.Length(), model.size());
    }
    QCOMPARE(log.toPlainText(), model);
    QCOMPARE(log.Document().Store().LineCount(), model.count(u'\n') + 1);
    while (log.Document().CanUndo()) log.Control().Undo();
    QCOMPARE(log.toPlainText(), original);
  }

  void assistiveTechnologyReadsAndEditsTheText() {
    TLogWindow w;
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    w.log->setAccessibleName(QStringLiteral("服务器日志"));
    w.log->AppendLines(u"命令1\n192.168.1.5\n😀 end");
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(w.log);
    QVERIFY(node);
    QCOMPARE(node->role(), QAccessible::EditableText);
    QCOMPARE(node->text(QAccessible::Name), QStringLiteral("服务器日志"));
    QVERIFY(node->state().editable && node->state().multiLine);
    QAccessibleTextInterface* text = node->textInterface();
    QVERIFY(text);
    const QString all = QStringLiteral("命令1\n192.168.1.5\n😀 end");
    QCOMPARE(text->characterCount(), all.size());
    QCOMPARE(text->text(0, text->characterCount()), all);
    QCOMPARE(text->text(4, 15), QStringLiteral("192.168.1.5"));
    int start = 0, end = 0;
    QCOMPARE(text->textAtOffset(6, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("192.168.1.5"));  // a row as shown, as in the stock area
    QCOMPARE(text->textAtOffset(16, QAccessible::CharBoundary, &start, &end), QStringLiteral("😀"));
    QCOMPARE(text->textAtOffset(20, QAccessible::WordBoundary, &start, &end),
             QStringLiteral("end"));
    QVERIFY(!text->characterRect(0).isEmpty());
    QCOMPARE(
        text->offsetAtPoint(w.log->mapToGlobal(Middle(w.log->Control().CharacterRect({1, 2})))), 6);

    text->setSelection(0, 4, 15);
    QCOMPARE(w.log->Control().SelectedText(), QStringLiteral("192.168.1.5"));
    QCOMPARE(text->selectionCount(), 1);
    node->editableTextInterface()->replaceText(4, 15, QStringLiteral("10.0.0.1"));
    QCOMPARE(w.log->toPlainText(), QStringLiteral("命令1\n10.0.0.1\n😀 end"));
    QTest::keyClick(w.log, Qt::Key_Z, Qt::ControlModifier);  // an edit like the user's own
    QCOMPARE(w.log->toPlainText(), all);
  }
};

QTEST_MAIN(LogViewTest)
#include "LogViewTest.moc"
