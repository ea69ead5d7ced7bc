// What assistive technology sees of a long log: the newest part, from a line start, with
// every answer and every event in that window's offsets as lines arrive, and no answer
// longer than a bound. The window is 1000 units here and an answer 64, instead of the
// server's mebibytes, so that a test can fill them.
#include <climits>
#include <functional>
#include <utility>
#include <vector>

#include <QAccessible>
#include <QAccessibleEditableTextInterface>
#include <QVBoxLayout>
#include <QtTest>

#include "logview/LogView.h"
#include "logview/LogViewAccessible.h"

namespace {

constexpr int kLimit = 1000;
constexpr int kBound = 64;

// One event as a screen reader receives it.
struct TEvent {
  QAccessible::Event type = QAccessible::InvalidEvent;
  int position = 0;
  QString removed, inserted;
  int cursor = 0;
};

QString Describe(const TEvent& event) {
  switch (event.type) {
    case QAccessible::TextInserted:
      return QStringLiteral("insert at %1: %2").arg(event.position).arg(event.inserted);
    case QAccessible::TextRemoved:
      return QStringLiteral("remove at %1: %2").arg(event.position).arg(event.removed);
    case QAccessible::TextUpdated:
      return QStringLiteral("replace at %1: %2 by %3")
          .arg(event.position)
          .arg(event.removed, event.inserted);
    default:
      return QStringLiteral("event %1").arg(int(event.type));
  }
}

// The log's interface with a small window, listening as a screen reader does and keeping
// every event it would send.
class TRecordingAccessible final : public TLogViewAccessible {
 public:
  using TLogViewAccessible::TLogViewAccessible;

  std::vector<TEvent> events;

  // The text events since the last call, described.
  QStringList TakeTextEvents() {
    QStringList described;
    for (const TEvent& event : events) {
      if (event.type == QAccessible::TextInserted || event.type == QAccessible::TextRemoved ||
          event.type == QAccessible::TextUpdated) {
        described << Describe(event);
      }
    }
    events.clear();
    return described;
  }

 protected:
  bool Listening() const override { return true; }

  void Send(QAccessibleEvent& event) override {
    TEvent seen;
    seen.type = event.type();
    switch (event.type()) {
      case QAccessible::TextInserted: {
        const auto& inserted = static_cast<QAccessibleTextInsertEvent&>(event);
        seen.position = inserted.changePosition();
        seen.inserted = inserted.textInserted();
        seen.cursor = inserted.cursorPosition();
        break;
      }
      case QAccessible::TextRemoved: {
        const auto& removed = static_cast<QAccessibleTextRemoveEvent&>(event);
        seen.position = removed.changePosition();
        seen.removed = removed.textRemoved();
        seen.cursor = removed.cursorPosition();
        break;
      }
      case QAccessible::TextUpdated: {
        const auto& updated = static_cast<QAccessibleTextUpdateEvent&>(event);
        seen.position = updated.changePosition();
        seen.removed = updated.textRemoved();
        seen.inserted = updated.textInserted();
        seen.cursor = updated.cursorPosition();
        break;
      }
      case QAccessible::TextCaretMoved:
        seen.cursor = static_cast<QAccessibleTextCursorEvent&>(event).cursorPosition();
        break;
      case QAccessible::TextSelectionChanged: {
        const auto& selected = static_cast<QAccessibleTextSelectionEvent&>(event);
        seen.position = selected.selectionStart();
        seen.cursor = selected.selectionEnd();
        break;
      }
      default:
        break;
    }
    events.push_back(seen);
  }
};

// Logs named "limited" get the small window.
QAccessibleInterface* NewLimitedAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String("TLogView") && object &&
      object->objectName() == QLatin1String("limited")) {
    return new TRecordingAccessible(static_cast<TLogView*>(object), kLimit);
  }
  if (className == QLatin1String("TLogView") && object &&
      object->objectName() == QLatin1String("bounded")) {
    return new TRecordingAccessible(static_cast<TLogView*>(object), kLimit, kBound);
  }
  return nullptr;
}

// A window whose only control is the log, as the server's.
struct TLogWindow {
  QWidget window;
  TLogView* log;

  explicit TLogWindow(const QString& name = QStringLiteral("limited")) {
    log = new TLogView(&window);
    log->setObjectName(name);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(log);
    window.resize(300, 200);
    window.show();
  }

  TRecordingAccessible* Accessible() const {
    return dynamic_cast<TRecordingAccessible*>(QAccessible::queryAccessibleInterface(log));
  }
};

QString Line(int n) { return QStringLiteral("客户端连接:127.0.0.%1 line").arg(n); }

// Sixty lines, about half as much again as the window.
void FillPastTheLimit(TLogView* log) {
  for (int n = 0; n < 60; ++n) log->AppendLines(Line(n));
}

// What a screen reader holds when it has followed every event since it read `model`;
// returns how many changes it followed, or -1 when they do not lead to the window's text.
int Follow(QString& model, TRecordingAccessible* accessible) {
  const TEvent* last = nullptr;
  int changes = 0;
  for (const TEvent& event : accessible->events) {
    switch (event.type) {
      case QAccessible::TextInserted:
      case QAccessible::TextRemoved:
      case QAccessible::TextUpdated:
        if (event.position < 0 || event.position > model.size() ||
            model.mid(event.position, event.removed.size()) != event.removed) {
          qWarning("%s does not fit what was told before", qPrintable(Describe(event)));
          return -1;
        }
        model.replace(event.position, event.removed.size(), event.inserted);
        last = &event;
        ++changes;
        break;
      case QAccessible::TextCaretMoved:
        last = &event;
        break;
      default:
        break;
    }
  }
  accessible->events.clear();
  if (model != accessible->text(0, -1)) {
    qWarning("followed %d changes to %lld units, the window has %d", changes,
             static_cast<long long>(model.size()), accessible->characterCount());
    return -1;
  }
  if (last && last->cursor != accessible->cursorPosition()) {
    qWarning("told the caret at %d, it is at %d", last->cursor, accessible->cursorPosition());
    return -1;
  }
  return changes;
}

}  // namespace

class LogViewAccessibleTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    InstallLogViewAccessibility();  // as the server does
    QAccessible::installFactory(&NewLimitedAccessible);
  }

  void theServersLogIsSeenThroughItsBounds() {
    TLogWindow w(QStringLiteral("mmo1"));
    w.log->AppendLines(u"命令1\n192.168.1.5\n112233");
    auto* accessible =
        dynamic_cast<TLogViewAccessible*>(QAccessible::queryAccessibleInterface(w.log));
    QVERIFY(accessible);
    QCOMPARE(accessible->Limit(), 2 << 20);
    QCOMPARE(accessible->AnswerBound(), 512 << 10);
    QCOMPARE(accessible->text(0, -1), w.log->toPlainText());
  }

  // Every answer carries at most kBound units: whole lines while they fit, else the bound,
  // never half a surrogate pair; a piece longer than the bound is cut around its offset.
  void anAnswerCarriesWholeLinesUpToTheBound_data() {
    QTest::addColumn<QString>("log");
    QTest::addColumn<int>("boundary");  // -1: text(from, -1)
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("answer");
    const QString line = QStringLiteral("客户端连接:127.0.0.1 line");  // 20 units
    const QString lines = QStringList(6, line).join(u'\n');
    const QString three = QStringList(3, line).join(u'\n');
    QTest::newRow("text: the lines that fit") << lines << -1 << 0 << three;
    QTest::newRow("text: from a line break") << lines << -1 << int(line.size()) << u'\n' + three;
    QTest::newRow("text: a line of the bound whole")
        << QString(kBound, u'x') + QStringLiteral("\nnext") << -1 << 0 << QString(kBound, u'x');
    QTest::newRow("text: a longer line cut at the bound")
        << QString(kBound + 10, u'y') << -1 << 0 << QString(kBound, u'y');
    QString pairs = QString(kBound - 1, u'a');
    pairs += QStringLiteral("😀😀");
    QTest::newRow("text: never half a pair") << pairs << -1 << 0 << QString(kBound - 1, u'a');
    QTest::newRow("whole log: the lines that fit")
        << lines << int(QAccessible::NoBoundary) << 0 << three;
    const QString longLine = QString(200, u'z') + u'M' + QString(200, u'z');
    QTest::newRow("paragraph: cut around its offset")
        << longLine << int(QAccessible::ParagraphBoundary) << 200
        << longLine.mid(200 - kBound / 2, kBound);
    const QString sentences =
        QString(300, u'w') + QStringLiteral(". Short one here. ") + QString(300, u'V');
    QTest::newRow("sentence: whole in a long line")
        << sentences << int(QAccessible::SentenceBoundary) << 305
        << QStringLiteral("Short one here. ");
    QTest::newRow("word: whole in a long line")
        << QString(300, u' ') + QStringLiteral("word") + QString(300, u' ')
        << int(QAccessible::WordBoundary) << 302 << QStringLiteral("word");
  }

  void anAnswerCarriesWholeLinesUpToTheBound() {
    QFETCH(QString, log);
    QFETCH(int, boundary);
    QFETCH(int, offset);
    QFETCH(QString, answer);
    TLogWindow w(QStringLiteral("bounded"));
    w.log->AppendLines(log);
    TRecordingAccessible* accessible = w.Accessible();
    QVERIFY(accessible);
    if (boundary < 0) {
      QCOMPARE(accessible->text(offset, -1), answer);
      return;
    }
    int start = -2, end = -2;
    QCOMPARE(
        accessible->textAtOffset(offset, QAccessible::TextBoundaryType(boundary), &start, &end),
        answer);
    // The offsets name what was answered, and it holds the offset asked about.
    QCOMPARE(accessible->text(start, end), answer);
    QVERIFY2(start <= offset && offset <= end,
             qPrintable(QStringLiteral("%1..%2").arg(start).arg(end)));
  }

  // The piece before or after one is looked for within the bound: past spaces and line
  // breaks that fit in it, and not beyond.
  void theNextPieceIsLookedForWithinTheBound_data() {
    QTest::addColumn<QString>("gap");
    QTest::addColumn<bool>("found");
    QTest::newRow("spaces") << QString(kBound - 2, u' ') << true;
    QTest::newRow("line breaks") << QString(kBound - 2, u'\n') << true;
    QTest::newRow("more spaces than the bound") << QString(5 * kBound, u' ') << false;
    QTest::newRow("more line breaks than the bound") << QString(5 * kBound, u'\n') << false;
  }

  void theNextPieceIsLookedForWithinTheBound() {
    QFETCH(QString, gap);
    QFETCH(bool, found);
    TLogWindow w(QStringLiteral("bounded"));
    w.log->AppendLines(QStringLiteral("first") + gap + QStringLiteral("second"));
    TRecordingAccessible* accessible = w.Accessible();
    const int count = accessible->characterCount();
    for (const auto boundary : {QAccessible::WordBoundary, QAccessible::ParagraphBoundary}) {
      if (boundary == QAccessible::ParagraphBoundary && !gap.contains(u'\n')) continue;
      int start = 0, end = 0;
      QCOMPARE(accessible->textAfterOffset(1, boundary, &start, &end),
               found ? QStringLiteral("second") : QString());
      QCOMPARE(start, found ? count - 6 : count);
      QCOMPARE(accessible->textBeforeOffset(count - 1, boundary, &start, &end),
               found ? QStringLiteral("first") : QString());
      QCOMPARE(start, 0);
    }
  }

  // Qt's bridge asks for the rectangle of every offset of a range; the log keeps which
  // offsets are on screen between the questions. Every rectangle is still the one of the
  // character on screen, also after the view scrolls or the text changes in between.
  void everyCharactersRectangleIsWhereItIsShown() {
    TLogWindow w(QStringLiteral("bounded"));
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    FillPastTheLimit(w.log);
    TRecordingAccessible* accessible = w.Accessible();
    const TLineStore& store = w.log->Document().Store();
    const auto check = [&](const char* when) {
      const int count = accessible->characterCount();
      const qint64 windowStart = store.Length() - count;
      int shown = 0;
      for (int offset = 0; offset <= count; ++offset) {
        const QRect seen = accessible->characterRect(offset);
        QRect rect = w.log->Control().CharacterRect(store.PosAt(windowStart + offset));
        if (!rect.isEmpty()) rect = QRect(w.log->mapToGlobal(rect.topLeft()), rect.size());
        if (seen != rect) {
          qWarning("%s: offset %d shows at %d,%d, told %d,%d", when, offset, rect.x(), rect.y(),
                   seen.x(), seen.y());
          return -1;
        }
        shown += !rect.isEmpty();
      }
      return shown;
    };
    QTRY_VERIFY(!w.log->Control().CharacterRect(store.End()).isEmpty());
    QVERIFY(check("at the end") > 0);
    // No event loop between the changes and the questions.
    w.log->Control().ShowPos(store.PosAt(store.Length() - accessible->characterCount() + 3));
    QVERIFY(check("scrolled up") > 0);
    w.log->AppendLines(Line(60));
    w.log->Control().ShowPos(store.End());
    QVERIFY(check("after a line arrived") > 0);
  }

  void theEndIsReachablePastTheLimit() {
    TLogWindow w;
    FillPastTheLimit(w.log);
    TRecordingAccessible* accessible = w.Accessible();
    QVERIFY(accessible);
    const QString all = w.log->toPlainText();
    const int count = accessible->characterCount();
    qInfo("log %lld units, seen %d", static_cast<long long>(all.size()), count);
    QVERIFY(all.size() > kLimit);
    // The newest lines that fit, from a line start.
    QVERIFY(count <= kLimit && count > kLimit - Line(0).size() - 1);
    QCOMPARE(accessible->text(0, -1), all.right(count));
    QCOMPARE(all.at(all.size() - count - 1), u'\n');
    int start = 0, end = 0;
    QCOMPARE(accessible->textAtOffset(count, QAccessible::ParagraphBoundary, &start, &end),
             Line(59));
    QCOMPARE(end, count);
    QCOMPARE(accessible->textAtOffset(0, QAccessible::ParagraphBoundary, &start, &end),
             Line(60 - all.right(count).count(u'\n') - 1));
    QCOMPARE(start, 0);

    accessible->setCursorPosition(count);
    QCOMPARE(w.log->Control().Caret(), w.log->Document().Store().End());
    QCOMPARE(accessible->cursorPosition(), count);
    // A caret or selection before the window is seen at its start, or not at all.
    w.log->Control().Select({0, 0}, {0, 3});
    QCOMPARE(accessible->cursorPosition(), 0);
    QCOMPARE(accessible->selectionCount(), 0);
    w.log->Control().Select({0, 0}, {59, 4});
    QCOMPARE(accessible->selectionCount(), 1);
    accessible->selection(0, &start, &end);
    QCOMPARE(start, 0);
    QCOMPARE(end, count - Line(59).size() + 4);
  }

  void aLastLineLongerThanTheLimitIsSeenByItsEnd_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("seen");
    const QString letters(1500, u'x');
    QTest::newRow("letters") << letters << letters.right(kLimit);
    // The window would start between the halves of a pair: it starts after the pair.
    QString pairs = QStringLiteral("a");
    for (int n = 0; n < 800; ++n) pairs += QStringLiteral("😀");
    pairs += u'b';
    QTest::newRow("surrogate pairs") << pairs << pairs.right(kLimit - 1);
  }

  void aLastLineLongerThanTheLimitIsSeenByItsEnd() {
    QFETCH(QString, line);
    QFETCH(QString, seen);
    TLogWindow w;
    FillPastTheLimit(w.log);
    w.log->AppendLines(line);
    TRecordingAccessible* accessible = w.Accessible();
    QCOMPARE(accessible->characterCount(), seen.size());
    QCOMPARE(accessible->text(0, -1), seen);
    // The next line starts the window again.
    w.log->AppendLines(u"next");
    QCOMPARE(accessible->text(0, -1), QStringLiteral("next"));
  }

  void eventsCarryTheWindowsOffsetsAsTheLogChanges() {
    TLogWindow w;
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    TRecordingAccessible* accessible = w.Accessible();
    QVERIFY(accessible);
    // While the log fits, a line is inserted at its end.
    w.log->AppendLines(Line(0));
    QCOMPARE(accessible->TakeTextEvents(), QStringList{"insert at 0: " + Line(0)});
    w.log->AppendLines(Line(1));
    QCOMPARE(accessible->TakeTextEvents(),
             QStringList{QStringLiteral("insert at %1: \n").arg(Line(0).size()) + Line(1)});
    for (int n = 2; n < 40; ++n) w.log->AppendLines(Line(n));
    QVERIFY(w.log->Document().Store().Length() <= kLimit);
    accessible->events.clear();
    QString model = accessible->text(0, -1);

    // Past the limit, the oldest lines leave the start, then the new one arrives at the end
    // of what stays.
    int n = 40;
    while (w.log->Document().Store().Length() + 1 + Line(n).size() <= kLimit)
      w.log->AppendLines(Line(n++));
    QVERIFY(Follow(model, accessible) >= 0);
    const QString before = model;
    w.log->AppendLines(Line(n));
    const int gone = before.size() + 1 + Line(n).size() - accessible->characterCount();
    QVERIFY(gone > 0);
    QCOMPARE(accessible->TakeTextEvents(),
             (QStringList{"remove at 0: " + before.left(gone),
                          QStringLiteral("insert at %1: \n").arg(before.size() - gone) + Line(n)}));
    model = accessible->text(0, -1);
    QCOMPARE(model, before.mid(gone) + u'\n' + Line(n));

    // Whatever changes, a screen reader that follows the events holds the window's text.
    TLogView* log = w.log;
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"a batch larger than the window",
         [&] {
           QStringList batch;
           for (int m = 0; m < 60; ++m) batch << Line(100 + m);
           log->AppendLines(batch.join(u'\n'));
         }},
        {"a line longer than the window", [&] { log->AppendLines(QString(1500, u'y')); }},
        {"a short line after it", [&] { log->AppendLines(u"short"); }},
        {"lines one by one",
         [&] {
           for (int m = 0; m < 50; ++m) log->AppendLines(Line(200 + m));
         }},
        {"text inserted through the interface",
         [&] {
           accessible->insertText(accessible->characterCount() - 3, QStringLiteral("typed\n"));
         }},
        {"typing at the end",
         [&] {
           log->setFocus();
           QTest::keyClick(log, Qt::Key_End, Qt::ControlModifier);
           QTest::keyClicks(log, "note");
         }},
        {"lines deleted before the window",
         [&] {
           log->Control().ReplaceAsUser({0, 0}, {30, 0}, {});
         }},
        {"lines replaced from before the window into it",
         [&] {
           const qsizetype lines = log->Document().Store().LineCount();
           log->Control().ReplaceAsUser({lines - 60, 3}, {lines - 20, 5}, QStringLiteral("joined"));
         }},
        {"the whole log deleted",
         [&] {
           log->Control().Select({0, 0}, log->Document().Store().End());
           QTest::keyClick(log, Qt::Key_Delete);
         }},
        {"that undone", [&] { QTest::keyClick(log, Qt::Key_Z, Qt::ControlModifier); }},
        {"every edit undone",
         [&] {
           while (log->Document().CanUndo()) log->Control().Undo();
         }},
    };
    for (const auto& [what, change] : changes) {
      change();
      const int followed = Follow(model, accessible);
      qInfo("%s: %d changes told, %d units seen", what, followed, accessible->characterCount());
      QVERIFY2(followed >= 0, what);
    }
  }

  void offsetsOutsideTheWindowAreRefused() {
    TLogWindow w;
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    FillPastTheLimit(w.log);
    TRecordingAccessible* accessible = w.Accessible();
    const int count = accessible->characterCount();
    const QString all = w.log->toPlainText();
    for (const auto boundary :
         {QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::LineBoundary,
          QAccessible::ParagraphBoundary, QAccessible::NoBoundary}) {
      for (const int offset : {-1, -500, count + 1}) {
        int start = 7, end = 7;
        QCOMPARE(accessible->textAtOffset(offset, boundary, &start, &end), QString());
        QCOMPARE(start, -1);
        QCOMPARE(end, -1);
        start = end = 7;
        QCOMPARE(accessible->textBeforeOffset(offset, boundary, &start, &end), QString());
        QCOMPARE(start, -1);
        start = end = 7;
        QCOMPARE(accessible->textAfterOffset(offset, boundary, &start, &end), QString());
        QCOMPARE(start, -1);
      }
    }
    QCOMPARE(accessible->text(-10, 5), QString());
    QVERIFY(accessible->characterRect(-1).isEmpty());
    int start = 7, end = 7;
    QCOMPARE(accessible->attributes(-1, &start, &end), QString());
    QCOMPARE(start, -1);

    // A line before the window on screen has no offset; one inside it has its own.
    w.log->Control().ShowPos({0, 0});
    QTRY_VERIFY(!w.log->Control().CharacterRect({0, 1}).isEmpty());
    QCOMPARE(accessible->offsetAtPoint(
                 w.log->mapToGlobal(w.log->Control().CharacterRect({0, 1}).center())),
             -1);
    const TTextPos last = {59, 2};
    w.log->Control().ShowPos(last);
    QTRY_VERIFY(!w.log->Control().CharacterRect(last).isEmpty());
    QCOMPARE(accessible->offsetAtPoint(
                 w.log->mapToGlobal(w.log->Control().CharacterRect(last).center())),
             count - Line(59).size() + 2);
    const QRect rect = accessible->characterRect(count - Line(59).size() + 2);
    QCOMPARE(rect, QRect(w.log->mapToGlobal(w.log->Control().CharacterRect(last).topLeft()),
                         w.log->Control().CharacterRect(last).size()));

    // Edits that name an offset outside the window change nothing.
    accessible->insertText(-1, QStringLiteral("x"));
    accessible->deleteText(-5, 3);
    accessible->replaceText(0, count + 1, QString());
    QCOMPARE(w.log->toPlainText(), all);
  }

  void editingThroughTheInterfaceWorksInsideTheWindow() {
    TLogWindow w;
    FillPastTheLimit(w.log);
    TRecordingAccessible* accessible = w.Accessible();
    QAccessibleEditableTextInterface* editor = accessible->editableTextInterface();
    QVERIFY(editor);
    // Each edit may move the window on by a line, so the last line's offset is read anew.
    const auto lastStart = [&] {
      return accessible->characterCount() - int(w.log->Document().Store().LineLength(59));
    };

    accessible->setSelection(0, lastStart(), accessible->characterCount());
    QCOMPARE(w.log->Control().SelectedText(), Line(59));
    accessible->setSelection(0, 0, 6);
    QCOMPARE(w.log->Control().SelectedText(), accessible->text(0, 6));
    editor->insertText(lastStart(), QStringLiteral("» "));
    QCOMPARE(w.log->Document().Store().Line(59).toString(), "» " + Line(59));
    editor->replaceText(lastStart(), lastStart() + 3, QStringLiteral("="));
    QCOMPARE(w.log->Document().Store().Line(59).toString(), "=" + Line(59).mid(1));
    editor->deleteText(lastStart(), lastStart() + 1);
    QCOMPARE(w.log->Document().Store().Line(59).toString(), Line(59).mid(1));
    QCOMPARE(accessible->text(0, -1), w.log->toPlainText().right(accessible->characterCount()));
  }
};

QTEST_MAIN(LogViewAccessibleTest)
#include "LogViewAccessibleTest.moc"
