// The log's document and its control on their own, with no widget: what the document
// announces of each change, and what the user's keys and clicks do to the text, the caret
// and the selection through the control.
#include <QClipboard>
#include <QtTest>

#include <limits>

#include "logview/LogControl.h"

namespace {

using TKind = TEditHistory::TKind;

// What the document announced, one line a change.
struct TAnnounced {
  QStringList changes;

  explicit TAnnounced(const TLogDocument& document) {
    QObject::connect(&document, &TLogDocument::linesAppended,
                     [this, &document](const TLogDocument::TAppended& change) {
                       // The lines appended: the text after the line break that led them.
                       const TLineStore& store = document.Store();
                       const QString lines = store.Text(
                           store.PosAt(change.offset + (change.onNewLine ? 1 : 0)), store.End());
                       changes << QStringLiteral("appended at %1, line %2%3: %4")
                                      .arg(change.offset)
                                      .arg(change.firstLine)
                                      .arg(change.onNewLine ? u" on a new line"_qs : QString())
                                      .arg(lines);
                     });
    QObject::connect(&document, &TLogDocument::textReplaced,
                     [this](const TLogDocument::TReplaced& change) {
                       changes << QStringLiteral(
                                      "replaced at %1 (%2:%3 to %4:%5, now to %6:%7): "
                                      "\"%8\" by \"%9\"")
                                      .arg(change.offset)
                                      .arg(change.from.line)
                                      .arg(change.from.column)
                                      .arg(change.removedEnd.line)
                                      .arg(change.removedEnd.column)
                                      .arg(change.insertedEnd.line)
                                      .arg(change.insertedEnd.column)
                                      .arg(change.removed, change.inserted);
                     });
  }
  QStringList Take() { return std::exchange(changes, {}); }
};

// The parts a log view holds, in an area of `size`, without the widget.
struct TParts {
  TLogDocument document;
  TLayoutCache layout{document};
  TViewport viewport{document, layout};
  // The memory there is to build text in, as the control is told.
  std::int64_t available = std::numeric_limits<std::int64_t>::max();
  TLogControl control{document, layout, viewport, [this] { return available; }};

  explicit TParts(QSize size = {300, 200}) {
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    layout.SetFont(font);
    layout.SetWidth(size.width() - 2 * TViewport::kMargin);
    viewport.SetArea(QRect(QPoint(0, 0), size));
    viewport.Settle();
  }
  QString Text() const {
    const TLineStore& store = document.Store();
    return store.Text({0, 0}, store.End());
  }
  // True when the control took the key.
  bool Key(int key, Qt::KeyboardModifiers modifiers = {}, const QString& text = {}) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    return control.KeyPress(event);
  }
  void Type(const QString& text) {
    for (const QChar c : text) Key(Qt::Key_unknown, {}, c);
  }
  void Click(QEvent::Type type, QPoint at) {
    QMouseEvent event(type, at, at, Qt::LeftButton, Qt::LeftButton, {});
    if (type == QEvent::MouseButtonDblClick) {
      control.MouseDoubleClick(event);
    } else {
      control.MousePress(event);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, {}, {});
    control.MouseRelease(release);
  }
};

}  // namespace

class LogControlTest : public QObject {
  Q_OBJECT

 private slots:
  // Each change once, with where it was and what it removed and put: appended lines,
  // the user's edits, and undo and redo of them, which never touch appended lines.
  void theDocumentAnnouncesEachChangeOnce() {
    TLogDocument document;
    TAnnounced announced(document);
    document.AppendLines(u"客户端连接:127.0.0.1");
    document.AppendLines(u"命令1\n192.168.1.5");
    QCOMPARE(announced.Take(),
             (QStringList{u"appended at 0, line 0: 客户端连接:127.0.0.1"_qs,
                          u"appended at 15, line 0 on a new line: 命令1\n192.168.1.5"_qs}));

    QCOMPARE(document.Edit({1, 3}, {1, 0}, u"命令2\n"_qs, TKind::Other), (TTextPos{2, 0}));
    QVERIFY(!document.Edit({2, 1}, {2, 1}, {}, TKind::Other));  // nothing changes
    QCOMPARE(announced.Take(), QStringList{u"replaced at 16 (1:0 to 1:3, now to 2:0): "
                                           u"\"命令1\" by \"命令2\n\""_qs});
    document.AppendLines(u"112233");
    QCOMPARE(document.Undo(), (TTextPos{1, 3}));
    QCOMPARE(document.Store().Text({0, 0}, document.Store().End()),
             u"客户端连接:127.0.0.1\n命令1\n192.168.1.5\n112233"_qs);
    QCOMPARE(document.Redo(), (TTextPos{2, 0}));
    QVERIFY(!document.Redo());
    QCOMPARE(
        announced.Take(),
        (QStringList{u"appended at 32, line 3 on a new line: 112233"_qs,
                     u"replaced at 16 (1:0 to 2:0, now to 1:3): \"命令2\n\" by \"命令1\""_qs,
                     u"replaced at 16 (1:0 to 1:3, now to 2:0): \"命令1\" by \"命令2\n\""_qs}));

    // After the user deleted everything, a line goes on a new line, and undo puts the
    // user's text back before it.
    document.Edit({0, 0}, document.Store().End(), {}, TKind::Other);
    announced.Take();
    document.AppendLines(u"客户端断开:127.0.0.1");
    QCOMPARE(announced.Take(),
             QStringList{u"appended at 0, line 0 on a new line: 客户端断开:127.0.0.1"_qs});
    QVERIFY(document.Undo());
    QVERIFY(document.Store()
                .Text({0, 0}, document.Store().End())
                .endsWith(u"112233\n客户端断开:127.0.0.1"_qs));
  }

  // The control types, deletes, selects and undoes through the document, moves the caret,
  // and leaves Tab to the widget; lines that arrive never move the caret.
  void keysEditTheDocumentThroughTheControl() {
    TParts parts;
    int moves = 0;
    QObject::connect(&parts.control, &TLogControl::caretMoved, [&] { ++moves; });
    parts.Type(u"alpha beta"_qs);
    QCOMPARE(moves, 10);
    QVERIFY(parts.Key(Qt::Key_Backspace, Qt::ControlModifier));
    QCOMPARE(parts.Text(), u"alpha "_qs);
    QVERIFY(parts.Key(Qt::Key_Z, Qt::ControlModifier));
    QCOMPARE(parts.Text(), u"alpha beta"_qs);
    QCOMPARE(parts.control.Caret(), (TTextPos{0, 10}));

    parts.document.AppendLines(u"命令1");
    QCOMPARE(parts.Text(), u"alpha beta\n命令1"_qs);
    QCOMPARE(parts.control.Caret(), (TTextPos{0, 10}));
    QVERIFY(parts.Key(Qt::Key_Home));
    QVERIFY(parts.Key(Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier));
    QCOMPARE(parts.control.SelectedText(), u"alpha "_qs);
    parts.Type(u"x"_qs);
    QCOMPARE(parts.Text(), u"xbeta\n命令1"_qs);
    QVERIFY(!parts.Key(Qt::Key_Tab));  // the widget's: it moves the focus
    QCOMPARE(parts.Text(), u"xbeta\n命令1"_qs);

    // Ctrl+Z takes back the user's typing only.
    QVERIFY(parts.Key(Qt::Key_Z, Qt::ControlModifier));
    QVERIFY(parts.Key(Qt::Key_Z, Qt::ControlModifier));
    QVERIFY(parts.Key(Qt::Key_Z, Qt::ControlModifier));
    QCOMPARE(parts.Text(), u"\n命令1"_qs);
    QVERIFY(!parts.document.CanUndo());
  }

  // What would build more text than memory holds (a copy or a cut of a selection, or the
  // record that undo keeps of what an edit removes) is refused with words for the user,
  // and nothing changes; what fits goes on as usual.
  void whatWouldBuildMoreTextThanMemoryHoldsIsRefusedAndChangesNothing() {
    TParts parts;
    const QString line(1 << 20, u'y');  // 2 MiB as UTF-16
    const QString text = u"命令1\n"_qs + line + u'\n' + line;
    parts.document.AppendLines(text);
    parts.available = 3 << 20;
    QStringList said;
    QObject::connect(&parts.control, &TLogControl::refused,
                     [&](const QString& why) { said << why.left(4); });
    QClipboard& clipboard = *QGuiApplication::clipboard();
    clipboard.setText(u"before"_qs);
    QVERIFY(parts.Key(Qt::Key_A, Qt::ControlModifier));
    for (const Qt::Key key : {Qt::Key_C, Qt::Key_X}) QVERIFY(parts.Key(key, Qt::ControlModifier));
    QVERIFY(parts.Key(Qt::Key_Delete));
    parts.Type(u"z"_qs);
    QCOMPARE(said, QStringList({u"无法复制"_qs, u"无法剪切"_qs, u"无法删除"_qs, u"无法删除"_qs}));
    QCOMPARE(clipboard.text(), u"before"_qs);
    QCOMPARE(parts.Text(), text);
    QCOMPARE(parts.control.SelectedText().size(), text.size());  // still selected

    // A short selection costs too little to look: it is copied.
    QVERIFY(parts.Key(Qt::Key_Home, Qt::ControlModifier));
    QVERIFY(parts.Key(Qt::Key_End, Qt::ShiftModifier));
    QVERIFY(parts.Key(Qt::Key_C, Qt::ControlModifier));
    QCOMPARE(clipboard.text(), u"命令1"_qs);
    // With memory enough, all of it is copied, deleted and put back by undo.
    parts.available = std::numeric_limits<std::int64_t>::max();
    QVERIFY(parts.Key(Qt::Key_A, Qt::ControlModifier));
    QVERIFY(parts.Key(Qt::Key_C, Qt::ControlModifier));
    QCOMPARE(clipboard.text(), text);
    QVERIFY(parts.Key(Qt::Key_Delete));
    QCOMPARE(parts.Text(), QString());
    QVERIFY(parts.Key(Qt::Key_Z, Qt::ControlModifier));
    QCOMPARE(parts.Text(), text);
    QCOMPARE(said.size(), 4);
  }

  // A double click selects the whole word under it, even a mebibyte without a space; a
  // triple click selects the line.
  void clicksSelectWholeWordsAndLines() {
    TParts parts;
    const QString word(1 << 20, u'x');
    parts.document.AppendLines(u"命令1\n"_qs + word + u" tail"_qs);
    parts.control.ShowPos({1, 0});
    const QRect first = parts.control.CharacterRect({1, 0});
    QVERIFY(!first.isEmpty());
    parts.Click(QEvent::MouseButtonDblClick, first.center());
    QCOMPARE(parts.control.Anchor(), (TTextPos{1, 0}));
    QCOMPARE(parts.control.Caret(), (TTextPos{1, word.size()}));
    parts.Click(QEvent::MouseButtonPress, first.center());
    QCOMPARE(parts.control.Anchor(), (TTextPos{1, 0}));
    QCOMPARE(parts.control.Caret(), (TTextPos{1, word.size() + 5}));
  }
};

QTEST_MAIN(LogControlTest)
#include "LogControlTest.moc"
