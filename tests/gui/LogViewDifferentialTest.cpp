// The log against the stock text area, case by case: the same text in the same window, the
// same keys, mouse and accessibility calls, then the same text, caret, selection, first row
// on screen and accessibility answers. Each row of the table is one case; a row where the
// log knowingly differs (docs/log-view.md, "What differs") checks what the log does instead.
//
// To check the harness itself, set kStockAgainstStock: both sides are then the stock area
// and every row that is not marked as a known difference must pass.
#include <functional>
#include <memory>

#include <QAccessible>
#include <QAccessibleEditableTextInterface>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QtTest>

#include "app/FormStyle.h"
#include "logview/LogView.h"
#include "logview/LogViewAccessible.h"

namespace {

// Read in two places. NewLogSide then builds a second TStockSide, so an ordinary row compares the
// stock area with itself, and the test skips a row marked as a known difference, because its check
// needs a real TLogSide.
constexpr bool kStockAgainstStock = false;

// The client's text area is 546 x 336 pixels.
const QSize kAreaSize(546, 336);

// The index in this list is the line number that the table passes to O() and LineEnd(). Inserting,
// removing or lengthening a line moves the offsets behind it and can take a row's target off the
// screen, so change the text and the rows together. The test checks that the count is still 60.
QStringList SixtyLines() {
  QStringList lines = {
      u"客户端连接:127.0.0.1"_qs,
      u"命令1"_qs,
      u"192.168.1.5"_qs,
      u"112233"_qs,
      u"The quick brown fox jumps over the lazy dog and keeps running "_qs.repeated(7).trimmed(),
      u"alpha beta gamma delta epsilon"_qs,
      u"cafe\u0301 re\u0301sume\u0301 nai\u0308ve"_qs,
      u"👩\u200D💻 coder at work"_qs,
      u"x😀y and 𝐀𝐁𝐂"_qs,
      u"客户端断开:127.0.0.1"_qs,
  };
  // Starts at 10 because ten lines are already in the list, so i is also the number of the line
  // being added. The 48 lines made here and the two after the loop bring the text to 60.
  for (int i = 10; i < 58; ++i) {
    const QString peer = QStringLiteral("10.0.0.%1").arg(i / 6);
    const QString cycle[] = {u"客户端连接:"_qs + peer, u"命令1"_qs,
                             u"192.168.1.5"_qs,        u"112233"_qs,
                             u"客户端断开:"_qs + peer, QStringLiteral("words on line %1").arg(i)};
    lines << cycle[i % 6];
  }
  // With no space in its 200 characters there is no word boundary to break at, so this line has to
  // be broken inside the word.
  lines << u"0123456789"_qs.repeated(20);  // a word longer than a row
  lines << u"end of the log 112233"_qs;
  return lines;
}

// Built on the first call and kept, so the references handed out here and by AllText() stay good
// for the whole run, and the offsets in the table are worked out from the same text that both
// sides show.
const QStringList& Lines() {
  static const QStringList lines = SixtyLines();
  return lines;
}

const QString& AllText() {
  // One '\n' between lines and none after the last. A line break is thus one unit, as it is in the
  // positions of a QTextCursor, so an offset in this string is also a position in the stock area's
  // document.
  static const QString text = Lines().join(u'\n');
  return text;
}

// The offset of a line and column in the text.
int O(int line, int column) {
  int offset = 0;
  for (int i = 0; i < line; ++i) offset += Lines()[i].size() + 1;
  return offset + column;
}
// The place after the line's last character and before its break: LineEnd(1) is 16 + 3 = 19, and
// O(2, 0) is 20.
int LineEnd(int line) { return O(line, Lines()[line].size()); }
// The end of the text as first loaded. It does not move when a row types or appends, so checks use
// it to name the place where the original text ended.
int TextEnd() { return AllText().size(); }

// One side: a window set up as the programs' with its text area, read as offsets.
class TSide {
 public:
  // NewLogSide hands its side out as a TSide pointer, so deleting through the base must also run
  // the derived destructor.
  virtual ~TSide() = default;
  // Owns the editor: the layout in Show() makes it a child of this window. The derived classes
  // keep plain pointers and delete nothing, and the editor goes when this member is destroyed.
  QWidget form;
  QStringList answers;  // what the accessibility calls returned, in order

  virtual QWidget* Editor() = 0;       // takes the keys and the focus
  virtual QWidget* MouseTarget() = 0;  // takes the mouse
  virtual QString Text() = 0;
  virtual int Caret() = 0;
  virtual int Anchor() = 0;
  virtual int Top() = 0;  // offset of the start of the first row on screen
  // Where a click puts the caret at `offset`, in MouseTarget(); null when not on screen.
  virtual QPoint PointAt(int offset) = 0;
  // Shows the start or the end of the text, then selects as the user would.
  virtual void Place(int anchor, int caret, bool fromEnd) = 0;
  virtual void AppendProgramLine(const QString& line) = 0;
  // The box of the character at `offset` on screen, in the window; empty when not on screen.
  virtual QRect CharacterBox(int offset) = 0;
  // The offset at a point on screen, -1 outside the text area.
  virtual int OffsetAtPoint(QPoint global) = 0;
  // Where an input method sees the caret, in the window.
  virtual QRect InputMethodCaret() {
    // This default expects the editor to answer in its own coordinates, and moves the answer into
    // the window's. An editor that answers in other coordinates must override it, as the stock
    // side does.
    const QRect rect = Editor()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    return rect.translated(Editor()->mapTo(&form, QPoint(0, 0)));
  }

  // Asks for the interface anew on each call and uses it at once, so the editor must have an
  // accessible interface that offers text. InstallLogViewAccessibility() therefore has to run
  // before a row is run, which initTestCase sees to.
  QAccessibleTextInterface* Accessible() {
    return QAccessible::queryAccessibleInterface(Editor())->textInterface();
  }
  QAccessibleEditableTextInterface* AccessibleEditor() {
    return QAccessible::queryAccessibleInterface(Editor())->editableTextInterface();
  }

 protected:
  // The derived constructors call this once their editor exists and holds the text. The editor
  // comes as an argument because Editor() is still pure virtual while the base is being
  // constructed.
  void Show(QWidget* editor) {
    SetUpForm(form, QStringLiteral("Form1"), kAreaSize);
    auto* layout = new QVBoxLayout(&form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(editor);
    form.show();
    // Sets the focus widget of the window. Run() sets it again after activating the window and
    // later compares focusWidget() with the editor.
    editor->setFocus();
  }
};

class TStockSide : public TSide {
 public:
  // Loads the whole text before the window is shown. The stock area then stands at the start of
  // the text, and Place() chooses the view for each row.
  TStockSide() {
    memo_ = NewMemo(&form, QStringLiteral("mmo1"));
    memo_->setPlainText(AllText());
    Show(memo_);
  }
  QWidget* Editor() override { return memo_; }
  QWidget* MouseTarget() override { return memo_->viewport(); }
  QString Text() override { return memo_->toPlainText(); }
  int Caret() override { return memo_->textCursor().position(); }
  int Anchor() override { return memo_->textCursor().anchor(); }
  int Top() override {
    // The scroll bar counts rows: the first shown row is that row of the first shown line.
    const int top = memo_->verticalScrollBar()->value();
    const QTextBlock block = memo_->document()->findBlockByLineNumber(top);
    // For a line wrapped into several rows, this is how many of them are scrolled away above the
    // top. With a line whose first row is number 4 and a scroll bar at 6, row is 2, and the answer
    // is the offset where the line's third row starts.
    const int row = top - block.firstLineNumber();
    return block.position() + block.layout()->lineAt(row).textStart();
  }
  QPoint PointAt(int offset) override {
    QTextCursor cursor(memo_->document());
    cursor.setPosition(offset);
    // In the viewport's coordinates with scrolling already taken in, which is why it can be tested
    // against the viewport's rectangle and given to the mouse functions, whose target is the
    // viewport.
    const QRect rect = memo_->cursorRect(cursor);
    if (!memo_->viewport()->rect().intersects(rect)) return {};
    // One pixel to the right of the caret's place, so the click falls in the left part of the
    // character at the offset and the caret lands before that character, not after it.
    return {rect.left() + 1, rect.center().y()};
  }
  void Place(int anchor, int caret, bool fromEnd) override {
    QTextCursor cursor = memo_->textCursor();
    // The order decides the first row on screen. The view is first brought to one end of the text,
    // and only then is the selection made, so the second scroll goes no further than the caret
    // requires. Without the first step the top row would depend on where the view stood before.
    cursor.movePosition(fromEnd ? QTextCursor::End : QTextCursor::Start);
    memo_->setTextCursor(cursor);
    memo_->ensureCursorVisible();
    // The first call moves both ends to the anchor and the second moves only the caret. With
    // anchor 25 and caret 20 the selection runs backwards, which the rows about collapsing a
    // selection rely on.
    cursor.setPosition(anchor);
    cursor.setPosition(caret, QTextCursor::KeepAnchor);
    memo_->setTextCursor(cursor);
    memo_->ensureCursorVisible();
  }
  void AppendProgramLine(const QString& line) override { memo_->appendPlainText(line); }
  // The stock area's own accessible answers are no reference here: its characterRect places
  // every line at the top of the area (it adds neither the line's place nor the scrolling)
  // and its offsetAtPoint is always -1 (its layout has no hit test). What it shows is.
  QRect CharacterBox(int offset) override {
    QTextCursor cursor(memo_->document());
    cursor.setPosition(offset);
    const QRect caret = memo_->cursorRect(cursor);
    if (!memo_->viewport()->rect().intersects(caret)) return {};
    const QTextBlock block = cursor.block();
    const int column = offset - block.position();
    const QTextLine row = block.layout()->lineForTextPosition(column);
    const qreal x = row.cursorToX(column);
    // Stays equal to x when there is no character at the offset in this row, as at the end of a
    // line. The box then gets the least width, one pixel.
    qreal next = x;
    if (column < row.textStart() + row.textLength()) {
      // nextCursorPosition() steps over a whole cluster, so the box of an "e" with a combining
      // accent spans both units. The limit keeps it within the row when the next position belongs
      // to the row below.
      next = row.cursorToX(
          std::min(block.layout()->nextCursorPosition(column), row.textStart() + row.textLength()));
    }
    const qreal left = memo_->viewport()->mapTo(&form, QPoint(0, 0)).x();  // x holds the margin
    // Taken from the caret's rectangle, because that already holds the line's place and the
    // scrolling; the row from the layout knows only its place within its own line.
    const int top = memo_->viewport()->mapTo(&form, caret.topLeft()).y();
    // Smaller edge and absolute width, so that a character whose next position lies to its left
    // still gives a proper box. toAlignedRect() rounds outwards to whole pixels, so the answers
    // compare as integers.
    return QRectF(left + std::min(x, next), top, std::max<qreal>(1, qAbs(next - x)), row.height())
        .toAlignedRect();
  }
  // The stock area answers in its viewport's coordinates, inside its frame.
  QRect InputMethodCaret() override {
    const QRect rect = memo_->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    return rect.translated(memo_->viewport()->mapTo(&form, QPoint(0, 0)));
  }
  int OffsetAtPoint(QPoint global) override {
    const QPoint local = memo_->viewport()->mapFromGlobal(global);
    // cursorForPosition() finds the nearest position even for a point outside, so the -1 that
    // OffsetAtPoint() promises has to be decided here first.
    if (!memo_->viewport()->rect().contains(local)) return -1;
    return memo_->cursorForPosition(local).position();
  }

 private:
  QPlainTextEdit* memo_;
};

class TLogSide : public TSide {
 public:
  TLogSide() {
    log_ = new TLogView(&form);
    // Loads the text as program lines in one call, the same entry point that AppendProgramLine()
    // uses later, so undo in a row can only concern what the row itself did.
    log_->AppendLines(AllText());
    Show(log_);
  }
  QWidget* Editor() override { return log_; }
  QWidget* MouseTarget() override { return log_; }
  QString Text() override { return log_->toPlainText(); }
  int Caret() override { return Offset(log_->Control().Caret()); }
  int Anchor() override { return Offset(log_->Control().Anchor()); }
  int Top() override { return Offset(log_->Viewport().TopPos()); }
  QPoint PointAt(int offset) override {
    // The log speaks in line and column positions, so the offset is converted through the store.
    // An empty rectangle stands for a place not on screen and becomes the null point that Where()
    // reports.
    const QRect rect = log_->Control().CharacterRect(log_->Document().Store().PosAt(offset));
    if (rect.isEmpty()) return {};
    return {rect.left() + 1, rect.center().y()};
  }
  void Place(int anchor, int caret, bool fromEnd) override {
    // Mirrors the two steps of the stock side: a collapsed selection at the chosen end, then the
    // wanted one. A default TTextPos is used for the start of the text. Leaving out the first step
    // would let the two sides begin with different first rows.
    const TTextPos edge = fromEnd ? log_->Document().Store().End() : TTextPos{};
    log_->Control().Select(edge, edge);
    log_->Control().Select(log_->Document().Store().PosAt(anchor),
                           log_->Document().Store().PosAt(caret));
  }
  void AppendProgramLine(const QString& line) override { log_->AppendLines(line); }
  QRect CharacterBox(int offset) override {
    // The accessible answer is in screen coordinates. Taking away the window's own place makes it
    // comparable with the stock side, whose window stands elsewhere on the screen.
    return Accessible()->characterRect(offset).translated(-form.mapToGlobal(QPoint(0, 0)));
  }
  int OffsetAtPoint(QPoint global) override { return Accessible()->offsetAtPoint(global); }
  TLogView* Log() { return log_; }

 private:
  // The way back from the log's positions to the offsets that the table and TState use. Caret(),
  // Anchor() and Top() go through here.
  int Offset(TTextPos pos) const {
    return static_cast<int>(log_->Document().Store().OffsetOf(pos));
  }
  TLogView* log_;
};

// Used only for rows that are compared. Rows with a check build a TLogSide directly, since the
// check takes that type.
std::unique_ptr<TSide> NewLogSide() {
  if (kStockAgainstStock) return std::make_unique<TStockSide>();
  return std::make_unique<TLogSide>();
}

using TAction = std::function<void(TSide&)>;

// --- the keys ---

TAction Key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
  // Actions sit in the static table long after this function has returned, so the captures must be
  // copies. The side comes in as an argument because the same action is run first on the stock
  // area and then on the log.
  return [=](TSide& s) { QTest::keyClick(s.Editor(), key, modifiers); };
}
TAction Type(const QString& text) {
  return [=](TSide& s) { QTest::keyClicks(s.Editor(), text); };
}

// --- the mouse, at the place of a character on each side's own screen ---

QPoint Where(TSide& s, int offset) {
  // Looked up when the action runs, not when the table is built: the point depends on the side's
  // own fonts and on how earlier actions have scrolled it.
  const QPoint point = s.PointAt(offset);
  // QVERIFY2 returns from the function it stands in, without a value, so it needs a void lambda of
  // its own inside this one. A failure is recorded but does not stop the action, which goes on
  // with the null point; the test looks at currentTestFailed() after Run().
  [&] {
    QVERIFY2(!point.isNull(), qPrintable(QStringLiteral("offset %1 not on screen").arg(offset)));
  }();
  return point;
}
TAction Click(int offset, Qt::KeyboardModifiers modifiers = {}) {
  return [=](TSide& s) {
    QTest::mouseClick(s.MouseTarget(), Qt::LeftButton, modifiers, Where(s, offset));
  };
}
// A real double click: press, release, double click, release.
void DoubleClickAt(TSide& s, QPoint point) {
  QTest::mousePress(s.MouseTarget(), Qt::LeftButton, {}, point);
  QTest::mouseRelease(s.MouseTarget(), Qt::LeftButton, {}, point);
  // Leaves the button down. DoubleClick and TripleClick release it at the same point, while Drag
  // first moves with it held, which is what makes a drag by words.
  QTest::mouseDClick(s.MouseTarget(), Qt::LeftButton, {}, point);
}
TAction DoubleClick(int offset) {
  return [=](TSide& s) {
    const QPoint point = Where(s, offset);
    DoubleClickAt(s, point);
    QTest::mouseRelease(s.MouseTarget(), Qt::LeftButton, {}, point);
  };
}
// A third press soon after a double click.
TAction TripleClick(int offset) {
  return [=](TSide& s) {
    const QPoint point = Where(s, offset);
    DoubleClickAt(s, point);
    QTest::mouseRelease(s.MouseTarget(), Qt::LeftButton, {}, point);
    // Counts as a third click only if it comes soon enough after the double click and at the same
    // point, so it depends on the double click interval that initTestCase sets to 2000 ms.
    QTest::mouseClick(s.MouseTarget(), Qt::LeftButton, {}, point);
  };
}
// Press at `from` (after a double click there when `words`), move with the button held to
// `to` in a few steps, release there.
TAction Drag(int from, int to, bool words = false) {
  return [=](TSide& s) {
    // Both points are found before the press, so a view that scrolls during the drag cannot shift
    // the target. Both offsets must therefore be on screen when the drag starts.
    const QPoint start = Where(s, from), end = Where(s, to);
    if (words) {
      DoubleClickAt(s, start);
    } else {
      QTest::mousePress(s.MouseTarget(), Qt::LeftButton, {}, start);
    }
    for (int step = 1; step <= 4; ++step) {
      // From (10, 20) to (50, 40) the moves go to (20, 25), (30, 30), (40, 35) and (50, 40). The
      // last one is the end point itself, so the release brings no further movement.
      QTest::mouseMove(s.MouseTarget(), start + (end - start) * step / 4);
    }
    QTest::mouseRelease(s.MouseTarget(), Qt::LeftButton, {}, end);
  };
}
TAction Wheel(int delta, Qt::KeyboardModifiers modifiers = {}) {
  return [=](TSide& s) {
    const QPointF at = QRectF(s.MouseTarget()->rect()).center();
    // The delta is the angle in eighths of a degree, 120 for one notch of a common wheel, and a
    // negative one scrolls towards the end. The pixel delta is left empty, so both sides have to
    // work from the angle. -60 is half a notch.
    QWheelEvent wheel(at, s.MouseTarget()->mapToGlobal(at), {}, QPoint(0, delta), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(s.MouseTarget(), &wheel);
  };
}

// --- accessibility: each answer is recorded to be compared ---

const char* BoundaryName(QAccessible::TextBoundaryType boundary) {
  switch (boundary) {
    case QAccessible::CharBoundary:
      return "char";
    case QAccessible::WordBoundary:
      return "word";
    case QAccessible::LineBoundary:
      return "line";
    default:
      return "other";
  }
}
enum class TAround { At, Before, After };
TAction TextAround(TAround around, int offset, QAccessible::TextBoundaryType boundary) {
  return [=](TSide& s) {
    // Begin at -1, so that a call which leaves the range unset shows up as [-1, -1) in the answer
    // and does not pass for an empty range at 0.
    int start = -1, end = -1;
    QAccessibleTextInterface* text = s.Accessible();
    const QString found = around == TAround::At ? text->textAtOffset(offset, boundary, &start, &end)
                          : around == TAround::Before
                              ? text->textBeforeOffset(offset, boundary, &start, &end)
                              : text->textAfterOffset(offset, boundary, &start, &end);
    const char* name = around == TAround::At       ? "at"
                       : around == TAround::Before ? "before"
                                                   : "after";
    s.answers << QStringLiteral("%1 %2 %3: \"%4\" [%5, %6)")
                     .arg(QLatin1String(name), QLatin1String(BoundaryName(boundary)))
                     .arg(offset)
                     .arg(found)
                     .arg(start)
                     .arg(end);
  };
}
TAction At(int offset, QAccessible::TextBoundaryType boundary) {
  return TextAround(TAround::At, offset, boundary);
}
TAction Attributes(int offset) {
  return [=](TSide& s) {
    int start = -1, end = -1;
    QString found = s.Accessible()->attributes(offset, &start, &end);
    // The stock area says -1pt for a font sized in pixels; any size the font has will do.
    static const QRegularExpression size(QStringLiteral("font-size:(-1|[0-9.]+)pt;"));
    // Only the size is levelled. The other attributes, their order and the range they cover still
    // have to match.
    found.replace(size, QStringLiteral("font-size:(its size);"));
    s.answers << QStringLiteral("attributes %1: \"%2\" [%3, %4)")
                     .arg(offset)
                     .arg(found)
                     .arg(start)
                     .arg(end);
  };
}
// In the window's coordinates, so that both sides compare.
TAction AccessibleRect(int offset) {
  return [=](TSide& s) {
    // Goes through CharacterBox() and not straight to the accessible interface, because the stock
    // side must work its box out from its layout while the log side gives its real accessible
    // answer.
    const QRect rect = s.CharacterBox(offset);
    s.answers << QStringLiteral("rect %1: %2,%3 %4x%5")
                     .arg(offset)
                     .arg(rect.x())
                     .arg(rect.y())
                     .arg(rect.width())
                     .arg(rect.height());
  };
}
TAction OffsetAtPoint(QPoint inWindow) {
  return [=](TSide& s) {
    s.answers << QStringLiteral("offset at %1,%2: %3")
                     .arg(inWindow.x())
                     .arg(inWindow.y())
                     .arg(s.OffsetAtPoint(s.form.mapToGlobal(inWindow)));
  };
}
TAction SetCursor(int offset) {
  return [=](TSide& s) { s.Accessible()->setCursorPosition(offset); };
}
TAction SetSelection(int start, int end) {
  // Selection number 0, the only one these rows use. Nothing is added to the answers; the effect
  // is seen in the anchor, caret and first row read at the end of Run().
  return [=](TSide& s) { s.Accessible()->setSelection(0, start, end); };
}
TAction InsertText(int offset, const QString& text) {
  return [=](TSide& s) { s.AccessibleEditor()->insertText(offset, text); };
}
TAction DeleteText(int start, int end) {
  return [=](TSide& s) { s.AccessibleEditor()->deleteText(start, end); };
}
TAction AppendLine(const QString& line) {
  return [=](TSide& s) { s.AppendProgramLine(line); };
}

// --- an input method: what it composes and commits, and where it sees the caret ---

// The text being composed, underlined as input methods underline it, with the caret at
// `cursor` in it (hidden when `shown` is false).
TAction Compose(const QString& text, int cursor, bool shown = true) {
  return [=](TSide& s) {
    QTextCharFormat underline;
    underline.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    // The format runs from 0 over the whole composed text, and a cursor length of 0 hides the
    // caret. An empty text with cursor 0 ends the composition. Text being composed is not part of
    // the stock area's toPlainText(), so rows follow it with ImCaret() to see where it was laid
    // out.
    QInputMethodEvent composing(
        text, {{QInputMethodEvent::TextFormat, 0, static_cast<int>(text.size()), underline},
               {QInputMethodEvent::Cursor, cursor, shown ? 1 : 0, {}}});
    QApplication::sendEvent(s.Editor(), &composing);
  };
}
// Commits `text` in place of `length` units from `from` units after the caret.
TAction Commit(const QString& text, int from = 0, int length = 0) {
  return [=](TSide& s) {
    // Carries no composed text, so sending it also ends a composition under way. With from -2 and
    // length 2 and the caret after "beta", the "ta" is replaced, which leaves "be" and the
    // committed text.
    QInputMethodEvent commit;
    commit.setCommitString(text, from, length);
    QApplication::sendEvent(s.Editor(), &commit);
  };
}
// Where the input method places its candidates: the caret's rectangle, in the window.
TAction ImCaret() {
  return [](TSide& s) {
    // Recorded as an answer at the moment it is asked, so a row can look at the caret before and
    // during a composition and both are compared.
    const QRect rect = s.InputMethodCaret();
    s.answers << QStringLiteral("input method caret: %1,%2 %3x%4")
                     .arg(rect.x())
                     .arg(rect.y())
                     .arg(rect.width())
                     .arg(rect.height());
  };
}

// What a known difference checks on the log instead of comparing it with the stock area.
using TLogCheck = std::function<void(TLogSide& log)>;

// One row of the table. An ordinary row has neither a reason nor a check and is compared in full;
// a known difference has both, and its final state on the log is looked at only by its check.
struct TCase {
  const char* name;
  int anchor, caret;
  bool fromEnd;  // the view first shows the end of the text (as the log after lines arrive)
  // Run in order on a fresh side, with pending events handled after each one.
  std::vector<TAction> actions;
  const char* differs = nullptr;  // why the log knowingly differs (docs/log-view.md)
  // Called after the actions have run, and only when `differs` is set, so the two go together. It
  // returns nothing, which lets it use QCOMPARE and QVERIFY directly.
  TLogCheck check;
};

struct TStart {
  int anchor, caret;
  bool fromEnd;
};
// No selection: anchor and caret are the same offset. fromEnd has to be given for a caret near the
// end if the row depends on the view having come from there.
TStart Caret(int offset, bool fromEnd = false) { return {offset, offset, fromEnd}; }
TStart Selection(int anchor, int caret) { return {anchor, caret, false}; }

// Leaves the reason null and the check empty, and the null reason is what sends the row to the
// full comparison.
TCase Row(const char* name, TStart start, std::vector<TAction> actions) {
  return {name, start.anchor, start.caret, start.fromEnd, std::move(actions), nullptr, {}};
}
TCase Differs(const char* name, TStart start, std::vector<TAction> actions, const char* why,
              TLogCheck check) {
  return {name, start.anchor,    start.caret, start.fromEnd, std::move(actions),
          why,  std::move(check)};
}

// A line over 2048 units, so that the log takes its long-line path.
const QString kMarks = u"a"_qs + QString(2100, QChar(0x0301));

// A word far longer than a row, as hashes, keys and base64 come in commands.
const QString& Token() {
  // The step of 7 goes through all 16 digits before it repeats: "07e5" comes from 0, 7, 14 and 21
  // % 16 = 5. There is no separator anywhere, so the 600 characters are meant to count as one
  // word.
  static const QString token = [] {
    QString hex;
    for (int i = 0; i < 600; ++i) hex += QChar(u"0123456789abcdef"[(i * 7) % 16]);
    return hex;
  }();
  return token;
}
// The offset of `column` in the token, appended as a line after the text.
int InToken(int column) { return TextEnd() + 1 + column; }

// The test finds a row by its index here and shows its name. A row that uses the mouse must name
// offsets that are on screen after Place() and the actions before it. A row that uses InToken()
// must append the token first and bring it into view, which Ctrl+End does.
const std::vector<TCase>& Cases() {
  using Qt::ControlModifier, Qt::ShiftModifier;
  const auto ctrl = ControlModifier;
  const auto shift = ShiftModifier;
  const auto ctrlShift = ControlModifier | ShiftModifier;
  // The phrase repeated in that line is 62 units long, so column 150 is 150 - 124 = 26 into the
  // third copy, the "o" of "over". Being the start of a word matters to the rows that ask for the
  // word there.
  const int wrapped = O(4, 150);  // inside the second or third row of the long line
  // Built once, on the first call. The offsets are computed then and copied into the actions, so
  // the local names above are not needed afterwards.
  static const std::vector<TCase> cases = {
      // Arrows.
      Row("Left at the start of a line", Caret(O(2, 0)), {Key(Qt::Key_Left)}),
      Row("Right over a surrogate pair", Caret(O(8, 1)), {Key(Qt::Key_Right)}),
      Row("Right over a joined emoji", Caret(O(7, 0)), {Key(Qt::Key_Right)}),
      Row("Right over a combining mark", Caret(O(6, 3)), {Key(Qt::Key_Right)}),
      Row("Right at the end of a line", Caret(LineEnd(1)), {Key(Qt::Key_Right)}),
      Row("Up on the first row", Caret(O(0, 5)), {Key(Qt::Key_Up)}),
      Row("Down on the last row", Caret(O(59, 3), true), {Key(Qt::Key_Down)}),
      Row("Up twice in a wrapped line", Caret(wrapped), {Key(Qt::Key_Up), Key(Qt::Key_Up)}),
      Row("Down into a wrapped line", Caret(O(3, 2)), {Key(Qt::Key_Down), Key(Qt::Key_Down)}),
      Row("Down past the bottom row scrolls", Caret(O(20, 2)),
          {Key(Qt::Key_Down), Key(Qt::Key_Down), Key(Qt::Key_Down)}),
      Row("Up past the top row scrolls", Caret(O(30, 1), true), {Key(Qt::Key_Up), Key(Qt::Key_Up)}),
      // Home and End.
      Row("Home on a wrapped row", Caret(wrapped), {Key(Qt::Key_Home)}),
      Row("End on a wrapped row", Caret(wrapped), {Key(Qt::Key_End)}),
      Row("End then Home on a wrapped row", Caret(wrapped), {Key(Qt::Key_End), Key(Qt::Key_Home)}),
      Row("Shift+End on a wrapped row", Caret(wrapped), {Key(Qt::Key_End, shift)}),
      Row("Shift+Home on a wrapped row", Caret(wrapped), {Key(Qt::Key_Home, shift)}),
      Row("Ctrl+Home from the end", Caret(TextEnd(), true), {Key(Qt::Key_Home, ctrl)}),
      Row("Ctrl+End from the start", Caret(0), {Key(Qt::Key_End, ctrl)}),
      Row("Ctrl+Shift+End", Caret(O(40, 2), true), {Key(Qt::Key_End, ctrlShift)}),
      // Pages.
      Row("PageDown from the top", Caret(O(1, 2)), {Key(Qt::Key_PageDown)}),
      Row("PageDown twice", Caret(O(1, 2)), {Key(Qt::Key_PageDown), Key(Qt::Key_PageDown)}),
      Row("PageDown at the end", Caret(O(57, 2), true), {Key(Qt::Key_PageDown)}),
      Row("PageUp from the end", Caret(O(58, 5), true), {Key(Qt::Key_PageUp)}),
      Row("PageUp at the top", Caret(O(2, 4)), {Key(Qt::Key_PageUp)}),
      Row("Shift+PageDown", Caret(O(5, 3)), {Key(Qt::Key_PageDown, shift)}),
      Row("Shift+PageUp", Caret(O(50, 3), true), {Key(Qt::Key_PageUp, shift)}),
      // Selecting with Shift.
      Row("Shift+Right three times", Caret(O(2, 1)),
          {Key(Qt::Key_Right, shift), Key(Qt::Key_Right, shift), Key(Qt::Key_Right, shift)}),
      Row("Shift+Left across a line break", Caret(O(3, 1)),
          {Key(Qt::Key_Left, shift), Key(Qt::Key_Left, shift)}),
      Row("Shift+Down", Caret(O(1, 2)), {Key(Qt::Key_Down, shift), Key(Qt::Key_Down, shift)}),
      Row("Shift+Up into a wrapped line", Caret(O(5, 10)), {Key(Qt::Key_Up, shift)}),
      Row("Left collapses a selection", Selection(O(2, 0), O(2, 5)), {Key(Qt::Key_Left)}),
      Row("Right collapses a selection", Selection(O(2, 5), O(2, 0)), {Key(Qt::Key_Right)}),
      // Words.
      Row("Ctrl+Right through an address", Caret(O(2, 0)),
          {Key(Qt::Key_Right, ctrl), Key(Qt::Key_Right, ctrl), Key(Qt::Key_Right, ctrl)}),
      Row("Ctrl+Right through words", Caret(O(5, 0)),
          {Key(Qt::Key_Right, ctrl), Key(Qt::Key_Right, ctrl)}),
      Row("Ctrl+Right at the end of a line", Caret(LineEnd(5)), {Key(Qt::Key_Right, ctrl)}),
      Row("Ctrl+Left through Chinese", Caret(LineEnd(0)),
          {Key(Qt::Key_Left, ctrl), Key(Qt::Key_Left, ctrl), Key(Qt::Key_Left, ctrl)}),
      Row("Ctrl+Left at the start of a line", Caret(O(6, 0)), {Key(Qt::Key_Left, ctrl)}),
      Row("Ctrl+Shift+Right", Caret(O(5, 0)),
          {Key(Qt::Key_Right, ctrlShift), Key(Qt::Key_Right, ctrlShift)}),
      Row("Ctrl+Left over a 600-character token", Caret(TextEnd(), true),
          {AppendLine(Token()), Key(Qt::Key_End, ctrl), Key(Qt::Key_Left, ctrl)}),
      Row("Ctrl+Right over a 600-character token", Caret(TextEnd(), true),
          {AppendLine(Token()), Key(Qt::Key_End, ctrl), Key(Qt::Key_Left, ctrl),
           Key(Qt::Key_Right, ctrl)}),
      Row("Ctrl+Backspace after a 600-character token", Caret(TextEnd(), true),
          {AppendLine(Token()), Key(Qt::Key_End, ctrl), Key(Qt::Key_Backspace, ctrl)}),
      Row("Ctrl+Delete before a 600-character token", Caret(TextEnd(), true),
          {AppendLine(Token()), Key(Qt::Key_End, ctrl), Key(Qt::Key_Left, ctrl),
           Key(Qt::Key_Delete, ctrl)}),
      // Deleting.
      Row("Backspace after a combining mark", Caret(O(6, 5)), {Key(Qt::Key_Backspace)}),
      Row("Backspace after a joined emoji", Caret(O(7, 5)), {Key(Qt::Key_Backspace)}),
      Row("Backspace after a surrogate pair", Caret(O(8, 3)), {Key(Qt::Key_Backspace)}),
      Row("Backspace at the start of a line", Caret(O(3, 0)), {Key(Qt::Key_Backspace)}),
      Row("Delete before a combining mark", Caret(O(6, 3)), {Key(Qt::Key_Delete)}),
      Row("Delete before a joined emoji", Caret(O(7, 0)), {Key(Qt::Key_Delete)}),
      Row("Delete at the end of a line", Caret(LineEnd(1)), {Key(Qt::Key_Delete)}),
      Row("Delete a selection", Selection(O(2, 3), O(3, 2)), {Key(Qt::Key_Delete)}),
      Row("Ctrl+Backspace", Caret(O(5, 10)), {Key(Qt::Key_Backspace, ctrl)}),
      Row("Ctrl+Delete", Caret(O(5, 6)), {Key(Qt::Key_Delete, ctrl)}),
      Row("Ctrl+K", Caret(O(5, 6)), {Key(Qt::Key_K, ctrl)}),
      // Typing and undo.
      Row("Three Backspaces then Ctrl+Z", Caret(O(5, 10)),
          {Key(Qt::Key_Backspace), Key(Qt::Key_Backspace), Key(Qt::Key_Backspace),
           Key(Qt::Key_Z, ctrl)}),
      Row("Typing a word then Ctrl+Z", Caret(LineEnd(5)), {Type(u" zeta"_qs), Key(Qt::Key_Z, ctrl)}),
      Row("Typing, Ctrl+Z, Ctrl+Shift+Z", Caret(LineEnd(5)),
          {Type(u" zeta"_qs), Key(Qt::Key_Z, ctrl), Key(Qt::Key_Z, ctrlShift)}),
      Row("Typing over a selection", Selection(O(2, 0), O(2, 3)), {Type(u"10"_qs)}),
      Row("Return", Caret(O(2, 3)), {Key(Qt::Key_Return)}),
      Row("Return then Ctrl+Z", Caret(O(2, 3)), {Key(Qt::Key_Return), Key(Qt::Key_Z, ctrl)}),
      Row("Ctrl+A", Caret(O(3, 1)), {Key(Qt::Key_A, ctrl)}),
      Row("Shift+Tab neither types nor leaves", Caret(O(3, 1)), {Key(Qt::Key_Backtab, shift)}),
      // An input method.
      Row("Composing at the end of a line", Caret(LineEnd(5)),
          {ImCaret(), Compose(u"zhong"_qs, 5), ImCaret()}),
      Row("Composing inside a line, its caret inside", Caret(O(5, 6)),
          {Compose(u"zhongguo"_qs, 3), ImCaret()}),
      Row("Composing in a wrapped row", Caret(wrapped), {Compose(u"zhongguoren"_qs, 11), ImCaret()}),
      Row("Composing wraps onto the next row", Caret(O(4, 40)),
          {Compose(u"zhongguorenmin"_qs.repeated(4), 40), ImCaret()}),
      Row("Composing on an empty line", Caret(O(2, 3)),
          {Key(Qt::Key_Return), Compose(u"ni"_qs, 1), ImCaret()}),
      Row("Composing with its caret hidden", Caret(O(5, 6)),
          {Compose(u"zhong"_qs, 2, false), ImCaret()}),
      Row("Composing, then nothing composed", Caret(O(5, 6)),
          {Compose(u"zhong"_qs, 5), Compose({}, 0), ImCaret()}),
      Row("Composing replaces the selection", Selection(O(2, 0), O(2, 3)),
          {Compose(u"ni"_qs, 2), ImCaret()}),
      Row("Committing types the text", Caret(O(5, 6)),
          {Compose(u"zhongguo"_qs, 8), Commit(u"中国"_qs), ImCaret()}),
      Row("Committing over a selection", Selection(O(2, 0), O(2, 3)), {Commit(u"你好"_qs)}),
      Row("Committing in place of the text before the caret", Caret(O(5, 10)),
          {Commit(u"好"_qs, -2, 2)}),
      Row("Committing twice then Ctrl+Z", Caret(LineEnd(5)),
          {Compose(u"ni"_qs, 2), Commit(u"你"_qs), Compose(u"hao"_qs, 3), Commit(u"好"_qs),
           Key(Qt::Key_Z, ctrl)}),
      // The mouse.
      Row("Click places the caret", Caret(0), {Click(O(2, 4))}),
      Row("Click at the end of a line", Caret(0), {Click(LineEnd(1))}),
      Row("Click in a wrapped row", Caret(0), {Click(wrapped)}),
      Row("Shift+click extends", Caret(O(1, 1)), {Click(O(3, 2), Qt::ShiftModifier)}),
      Row("Double click selects a word", Caret(0), {DoubleClick(O(5, 8))}),
      Row("Double click on an address", Caret(0), {DoubleClick(O(2, 5))}),
      Row("Double click on Chinese", Caret(0), {DoubleClick(O(0, 1))}),
      Row("Double click in a 600-character token", Caret(TextEnd(), true),
          {AppendLine(Token()), Key(Qt::Key_End, ctrl), DoubleClick(InToken(300))}),
      Row("Triple click selects the line", Caret(0), {TripleClick(O(2, 5))}),
      Row("Triple click in a wrapped line", Caret(0), {TripleClick(wrapped)}),
      Row("Drag selects", Caret(0), {Drag(O(2, 1), O(3, 3))}),
      Row("Double click then drag extends by words", Caret(0), {Drag(O(5, 8), O(5, 19), true)}),
      Row("Double click then drag back", Caret(0), {Drag(O(5, 19), O(5, 8), true)}),
      Row("Wheel down", Caret(0), {Wheel(-120)}),
      Row("Wheel down twice then up", Caret(0), {Wheel(-120), Wheel(-120), Wheel(120)}),
      Row("Wheel up from the end", Caret(TextEnd(), true), {Wheel(120)}),
      Row("Wheel down at the end", Caret(TextEnd(), true), {Wheel(-120)}),
      Row("Ctrl+wheel down", Caret(0), {Wheel(-120, ctrl)}),
      Row("Shift+wheel down twice", Caret(0), {Wheel(-120, shift), Wheel(-120, shift)}),
      Row("Ctrl+wheel up from the end", Caret(TextEnd(), true), {Wheel(120, ctrl)}),
      Row("Shift+wheel half a notch down", Caret(0), {Wheel(-60, shift)}),
      Row("Wheel away then a key brings the caret back", Caret(O(0, 2)),
          {Wheel(-120), Wheel(-120), Wheel(-120), Key(Qt::Key_Right)}),
      // Accessibility. Not compared, as the stock area answers them wrongly: the line after
      // an offset (it answers the same line again) and the character before a surrogate pair
      // (it answers half of the pair).
      Row("Accessible line in a wrapped line", Caret(0),
          {At(wrapped, QAccessible::LineBoundary),
           TextAround(TAround::Before, wrapped, QAccessible::LineBoundary)}),
      Row("Accessible line in short lines", Caret(0),
          {At(O(2, 3), QAccessible::LineBoundary), At(LineEnd(2), QAccessible::LineBoundary),
           At(TextEnd(), QAccessible::LineBoundary),
           TextAround(TAround::Before, O(2, 3), QAccessible::LineBoundary)}),
      Row("Accessible characters", Caret(0),
          {At(O(8, 1), QAccessible::CharBoundary), At(O(7, 0), QAccessible::CharBoundary),
           At(O(6, 3), QAccessible::CharBoundary), At(O(0, 2), QAccessible::CharBoundary),
           At(LineEnd(2), QAccessible::CharBoundary),
           TextAround(TAround::Before, O(8, 4), QAccessible::CharBoundary),
           TextAround(TAround::After, O(8, 0), QAccessible::CharBoundary)}),
      Row("Accessible words", Caret(0),
          {At(O(5, 8), QAccessible::WordBoundary), At(O(2, 5), QAccessible::WordBoundary),
           At(O(0, 1), QAccessible::WordBoundary), At(O(5, 5), QAccessible::WordBoundary),
           At(wrapped, QAccessible::WordBoundary),
           TextAround(TAround::Before, O(5, 8), QAccessible::WordBoundary)}),
      Row("Accessible word inside a 600-character token", Caret(TextEnd(), true),
          {AppendLine(Token()), Key(Qt::Key_End, ctrl), At(InToken(300), QAccessible::WordBoundary)}),
      Row("Accessible attributes", Caret(0), {Attributes(O(2, 0)), Attributes(O(0, 1))}),
      Row("Accessible character rectangles", Caret(0),
          {AccessibleRect(O(0, 0)), AccessibleRect(O(2, 3)), AccessibleRect(O(0, 2)),
           AccessibleRect(wrapped), AccessibleRect(O(5, 0))}),
      Row("Accessible offsets at points", Caret(0),
          {OffsetAtPoint({10, 10}), OffsetAtPoint({100, 60})}),
      Row("Accessible cursor placed off screen", Caret(0, true), {SetCursor(O(3, 2))}),
      Row("Accessible selection", Caret(0), {SetSelection(O(2, 0), O(3, 6))}),
      Row("Accessible insert then Ctrl+Z", Caret(0),
          {InsertText(O(2, 0), u"ip "_qs), Key(Qt::Key_Z, ctrl)}),
      Row("Accessible delete", Caret(O(5, 2)), {DeleteText(O(5, 0), O(5, 6))}),
      // Where the log knowingly differs.
      Differs("Ctrl+Z after a program line", Caret(TextEnd(), true),
              {Type(u"abc"_qs), AppendLine(u"客户端断开:127.0.0.1"_qs), Key(Qt::Key_Z, ctrl)},
              "undo never touches program-appended lines",
              [](TLogSide& log) {
                // The typed "abc" is undone although a program line came after it, and that line
                // stays: the result is the loaded text plus the new line.
                QCOMPARE(log.Text(), AllText() + u"\n客户端断开:127.0.0.1"_qs);
              }),
      Differs("Rows below a line in a taller fallback font", Caret(0), {},
              "every row is one line of the font high, whatever font a character comes from",
              [](TLogSide& log) {
                const TLogView* view = log.Log();
                const QRect above = view->Control().CharacterRect({5, 0});
                const QRect below = view->Control().CharacterRect({20, 0});
                QVERIFY(!above.isEmpty() && !below.isEmpty());
                QCOMPARE(below.height(), above.height());
                // Only a whole number of rows is asked for, not exactly 15, so the check does not
                // depend on whether a line in between wraps. With rows 16 pixels high, 240 passes
                // and 243 does not.
                QCOMPARE((below.top() - above.top()) % above.height(), 0);
              }),
      Differs("Accessible word after an offset", Caret(0), {},
              "the word after an offset is the next word, not the same word again",
              [](TLogSide& log) {
                QAccessibleTextInterface* text =
                    QAccessible::queryAccessibleInterface(log.Log())->textInterface();
                int start = 0, end = 0;
                // Offset (5, 8) lies inside "beta".
                const QString word =
                    text->textAfterOffset(O(5, 8), QAccessible::WordBoundary, &start, &end);
                // Checks that the text and the range belong together; the next line then checks
                // that the range really begins after the offset. If the call left start at 0, that
                // second check would fail.
                QCOMPARE(word, AllText().mid(start, end - start));
                QVERIFY(start > O(5, 8));
              }),
      Differs("Tab", Caret(O(3, 1)), {Key(Qt::Key_Tab)},
              "Tab moves the focus as in a dialog and never types in the log",
              [](TLogSide& log) {
                QCOMPARE(log.Text(), AllText());
                // Show() lays out no other widget in the window, so Tab has nowhere else to take
                // the focus and it comes back to the log.
                QCOMPARE(log.form.focusWidget(), log.Log());
              }),
      Differs("A program line after the user deleted everything", Caret(0),
              {Key(Qt::Key_A, Qt::ControlModifier), Key(Qt::Key_Delete), AppendLine(u"C"_qs)},
              "after the user deleted the whole log the next program line starts on the second line",
              [](TLogSide& log) { QCOMPARE(log.Text(), u"\nC"_qs); }),
      Differs("More than 64 marks on one letter", Caret(TextEnd(), true),
              {AppendLine(kMarks), Key(Qt::Key_End, Qt::ControlModifier)},
              "more than 64 combining marks are shown in rows of 64",
              [](TLogSide& log) {
                TLogView* view = log.Log();
                // The line has 2101 units, over the long-line limit, and its layout may still be
                // pending when the actions are done. The rectangles mean something only after
                // that, so this waits, handling events, until it is finished or the wait runs out.
                QTRY_VERIFY(!view->IsLayoutPending());
                const qsizetype line = view->Document().Store().LineCount() - 1;
                const qsizetype last = kMarks.size() - 1;
                // Two marks 70 apart cannot share a row of 64, so the later one must be lower.
                // Both are taken near the end of the line because the view stands there after
                // Ctrl+End, and a mark off screen would give an empty rectangle.
                const QRect first = view->Control().CharacterRect({line, last - 70});
                const QRect later = view->Control().CharacterRect({line, last});
                QVERIFY(!first.isEmpty() && !later.isEmpty());
                QVERIFY(later.top() > first.top());
              }),
      Differs("A line that begins with an Arabic letter", Caret(TextEnd(), true),
              {AppendLine(u"\u06406.6.6.6:客户端断开"_qs)},
              "every line is laid out left to right, whatever its first strong letter",
              [](TLogSide& log) {
                const TLogView* view = log.Log();
                const qsizetype line = view->Document().Store().LineCount() - 1;
                const QRect digit = view->Control().CharacterRect({line, 1});
                const QRect chinese = view->Control().CharacterRect({line, 9});
                QVERIFY(!digit.isEmpty() && !chinese.isEmpty());
                QVERIFY(digit.left() < chinese.left());
              }),
      Differs("Typing at the end while lines arrive", Caret(TextEnd(), true),
              {AppendLine(u"客户端断开:127.0.0.1"_qs), Type(u"ok"_qs)},
              "the caret stays on its line while lines arrive, so typing never mixes with them",
              [](TLogSide& log) {
                QCOMPARE(log.Text(), AllText() + u"ok\n客户端断开:127.0.0.1"_qs);
                QCOMPARE(log.Caret(), TextEnd() + 2);
              }),
      Differs("A selection to the end while lines arrive", Selection(O(59, 4), TextEnd()),
              {AppendLine(u"命令1"_qs)},
              "the selection stays what the user selected while lines arrive",
              [](TLogSide& log) {
                // Both ends must keep their offsets. The caret in particular stays at the old end
                // of the text and does not follow the new last line.
                QCOMPARE(log.Anchor(), O(59, 4));
                QCOMPARE(log.Caret(), TextEnd());
              }),
      Differs("Dragging a selection", Selection(O(5, 6), O(5, 10)), {Drag(O(5, 7), O(2, 3))},
              "no drag and drop of text", [](TLogSide& log) {
                QCOMPARE(log.Text(), AllText());
                QCOMPARE(log.Anchor(), O(5, 7));
                QCOMPARE(log.Caret(), O(2, 3));
              }),
  };
  return cases;
}

// What one side shows after its row, in offsets and plain strings, so that two different widgets
// can be compared field by field.
struct TState {
  QString text;
  int anchor, caret, top;
  bool focused;
  QStringList answers;
};

TState Run(TSide& side, const TCase& row) {
  // In a lambda because QVERIFY returns without a value and Run() has one to return. Waiting
  // matters: until the window is shown at its real size, rows and scrolling are not settled and
  // Place() could not fix the first row.
  [&] { QVERIFY(QTest::qWaitForWindowExposed(&side.form)); }();
  side.form.activateWindow();
  side.Editor()->setFocus();
  side.Place(row.anchor, row.caret, row.fromEnd);
  QApplication::processEvents();
  for (const TAction& action : row.actions) {
    action(side);
    // Lets queued work such as layout, scrolling and posted events finish, so the next action
    // meets the screen a user would see and Where() finds the right point.
    QApplication::processEvents();
  }
  // focusWidget() is asked of the window, not of the application, so the answer does not depend on
  // the desktop having made this window the active one.
  return {side.Text(),
          side.Anchor(),
          side.Caret(),
          side.Top(),
          side.form.focusWidget() == side.Editor(),
          side.answers};
}

}  // namespace

// Qt Test calls initTestCase once, then the test once for each row of the data function. Each call
// builds new sides, so nothing a row does reaches the next one.
class LogViewDifferentialTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    InstallLogViewAccessibility();  // as the server does
    // A steady caret, and a triple click that a loaded machine cannot pull apart.
    QApplication::setCursorFlashTime(0);
    QApplication::setDoubleClickInterval(2000);
  }

  void behavesAsTheStockTextArea_data() {
    // Only the index is passed, so TCase, with its functions, need not be known to Qt's type
    // system. The row's name becomes the data tag, by which one case can be run alone.
    QTest::addColumn<int>("index");
    for (int i = 0; i < static_cast<int>(Cases().size()); ++i) {
      QTest::newRow(Cases()[i].name) << i;
    }
  }

  void behavesAsTheStockTextArea() {
    QFETCH(int, index);
    const TCase& row = Cases()[index];
    // The table names lines up to 59, so a text of another length would make its offsets wrong or
    // read past the list.
    QCOMPARE(Lines().size(), 60);

    TStockSide stockSide;
    const TState stock = Run(stockSide, row);
    // A failed check inside a helper or an action returns only from there. This stops the row
    // before a state read after that failure is compared.
    if (QTest::currentTestFailed()) return;
    if (row.differs) {
      // Comes after the stock run, so even with the flag set the actions of a known difference are
      // still tried on the stock area.
      if (kStockAgainstStock) QSKIP("a known difference of the log");
      TLogSide logSide;
      // Logs where the stock area ended up, so that the difference can be read in the output;
      // these values are not compared with anything.
      qInfo("known difference: %s; the stock area: caret %d, anchor %d, top %d", row.differs,
            stock.caret, stock.anchor, stock.top);
      // The returned state is not needed, since the check reads the live side. It has to run
      // before the side leaves scope and its window with it.
      Run(logSide, row);
      if (QTest::currentTestFailed()) return;
      row.check(logSide);
      return;
    }
    const std::unique_ptr<TSide> logSide = NewLogSide();
    const TState log = Run(*logSide, row);
    if (QTest::currentTestFailed()) return;

    // Actual is the log, expected the stock area.
    if (log.text != stock.text) {
      // Finds the first unit that differs and compares 40 units from 8 before it, as a message
      // with the whole text would be cut short before the interesting place. For a difference at
      // 30 the piece is 22 to 61; for one at 3 it starts at 0.
      qsizetype at = 0;
      while (at < log.text.size() && at < stock.text.size() && log.text[at] == stock.text[at]) ++at;
      QCOMPARE(log.text.mid(std::max<qsizetype>(0, at - 8), 40),
               stock.text.mid(std::max<qsizetype>(0, at - 8), 40));
      QCOMPARE(log.text.size(), stock.text.size());
    }
    QCOMPARE(log.caret, stock.caret);
    QCOMPARE(log.anchor, stock.anchor);
    // Equal first rows mean that the scrolling matched too, not just the caret.
    QCOMPARE(log.top, stock.top);
    QCOMPARE(log.focused, stock.focused);
    // Checked before the loop, which indexes both lists by the log's count. A failure inside the
    // loop ends the test at the first answer that differs.
    QCOMPARE(log.answers.size(), stock.answers.size());
    for (qsizetype i = 0; i < log.answers.size(); ++i) QCOMPARE(log.answers[i], stock.answers[i]);
  }
};

// Makes the QApplication that the widgets need and runs the slots. The class with Q_OBJECT is
// defined in a .cpp, so its moc file has to be included after it.
QTEST_MAIN(LogViewDifferentialTest)
#include "LogViewDifferentialTest.moc"
