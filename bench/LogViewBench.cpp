// The server's log view against today's widget and the other candidates, in one run:
// long fields, ten of them in a row, resizing with them, a flood of short lines, memory
// per line, and the word keys in one long word; each with the window's longest wait for
// its event loop and the time to close it. Offscreen and in-process; no network.
// Usage: log_view_bench [long|ten|resize|rate|memory|words|copy]... [candidate]...
// (every scenario when none is named; every candidate when none is named)
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QThread>

#ifdef COMMANDLINK_HAVE_QSCINTILLA
#include <Qsci/qsciscintilla.h>
#endif

#include "app/FormStyle.h"
#include "bench/Measure.h"
#include "bench/ResponsivenessProbe.h"
#include "logview/LogView.h"

using namespace std::chrono_literals;

namespace {

constexpr qsizetype kFieldBytes = 1048576;  // the largest field a message may carry
constexpr qsizetype kLinesPerBatch = 1000;  // what the hand-over gives the log at once
// Today's widget takes tens of seconds for one long field; where a scenario repeats it,
// the baselines get shorter fields (noted beside their figures).
constexpr qsizetype kBaselineRepeatBytes = 262144;
// How long Settle waits for a widget before it gives up and reports it as not settled.
constexpr auto kSettleLimit = 120s;

// One widget that could be the log.
struct TCandidate {
  std::string name;
  // Returns a new widget without a parent: whoever calls it owns it and deletes it, here through
  // Close.
  std::function<QWidget*()> make;
  std::function<void(QWidget*, const QString&)> append;  // lines joined by '\n'
  // The line's text by its number from 0, without the line end, so that it can be compared with
  // what was appended.
  std::function<QString(QWidget*, qsizetype)> line;
  std::function<qsizetype(QWidget*)> lineCount;
  std::function<bool(QWidget*)> settled;  // laid out and showing its end
  qsizetype repeatBytes;                  // field size where a scenario repeats long fields
  // In messages of three lines: 1,000,000 of them stand for 3,000,000 lines.
  qsizetype memoryMessages;               // messages in the memory scenario
  // The columns of the selection's start and end in the caret's line; the word keys are
  // measured on the candidates that have it.
  std::function<std::pair<qsizetype, qsizetype>(QWidget*)> selection = {};
};

// The cast is unchecked: it may be given only widgets made by a candidate from PlainCandidate.
QPlainTextEdit* AsPlain(QWidget* w) { return static_cast<QPlainTextEdit*>(w); }

// Builds a candidate around QPlainTextEdit. `setUp` is copied into `make` and applied to each new
// widget, so variants differ only in what it changes. The widget offers no sign here that layout
// is pending, so it counts as settled at once, and Settle then only repaints it.
TCandidate PlainCandidate(std::string name, std::function<void(QPlainTextEdit*)> setUp,
                          qsizetype repeatBytes) {
  return {std::move(name),
          [setUp] {
            QPlainTextEdit* memo = NewMemo(nullptr, QStringLiteral("mmo1"));
            setUp(memo);
            return memo;
          },
          [](QWidget* w, const QString& lines) { AsPlain(w)->appendPlainText(lines); },
          [](QWidget* w, qsizetype i) {
            return AsPlain(w)->document()->findBlockByNumber(static_cast<int>(i)).text();
          },
          [](QWidget* w) { return qsizetype(AsPlain(w)->document()->blockCount()); },
          [](QWidget*) { return true; },
          repeatBytes,
          1000000,
          [](QWidget* w) {
            const QTextCursor cursor = AsPlain(w)->textCursor();
            // The cursor's positions count from the start of the document; taking off the start of
            // the caret's block turns them into columns of that line.
            const qsizetype line = cursor.block().position();
            return std::pair<qsizetype, qsizetype>(cursor.selectionStart() - line,
                                                   cursor.selectionEnd() - line);
          }};
}

std::vector<TCandidate> Candidates() {
  std::vector<TCandidate> all;
  all.push_back(PlainCandidate(
      "baseline_plain_text_edit", [](QPlainTextEdit*) {}, kBaselineRepeatBytes));
  all.push_back(PlainCandidate(
      "plain_wrap_anywhere_no_undo",
      [](QPlainTextEdit* memo) {
        // Breaks a line at any character instead of looking for word boundaries, and keeps no undo
        // history.
        memo->setWordWrapMode(QTextOption::WrapAnywhere);
        memo->setUndoRedoEnabled(false);
      },
      kFieldBytes));
#ifdef COMMANDLINK_HAVE_QSCINTILLA
  // As with AsPlain, the cast is unchecked. The candidate below gives no `selection`, so WordKeys
  // passes it over.
  const auto sci = [](QWidget* w) { return static_cast<QsciScintilla*>(w); };
  all.push_back(
      {"qscintilla_wrap_word",
       [] {
         auto* editor = new QsciScintilla;
         editor->setWrapMode(QsciScintilla::WrapWord);
         editor->setMarginWidth(1, 0);
         editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
         editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
         // Turns the undo history off, so that appended text is not recorded a second time.
         editor->SendScintilla(QsciScintilla::SCI_SETUNDOCOLLECTION, 0UL);
         return editor;
       },
       [sci](QWidget* w, const QString& lines) {
         QsciScintilla* editor = sci(w);
         // Scintilla appends bytes as they are, so the line break between two appends has to be
         // added here. It goes in front, and not before the very first text, so that no empty last
         // line is counted.
         const QByteArray bytes = (editor->length() > 0 ? u'\n' + lines : lines).toUtf8();
         editor->SendScintilla(QsciScintilla::SCI_APPENDTEXT,
                               static_cast<unsigned long>(bytes.size()), bytes.constData());
         // Moves the caret to the end, which scrolls the new text into view.
         editor->SendScintilla(QsciScintilla::SCI_GOTOPOS, static_cast<long>(editor->length()));
       },
       [sci](QWidget* w, qsizetype i) {
         QString text = sci(w)->text(static_cast<int>(i));
         // QScintilla returns a line together with its line end; without this the comparison with
         // the appended text would fail.
         if (text.endsWith(u'\n')) text.chop(1);
         return text;
       },
       [sci](QWidget* w) { return qsizetype(sci(w)->lines()); }, [](QWidget*) { return true; },
       kFieldBytes, 100000});
#endif
  const auto view = [](QWidget* w) { return static_cast<TLogView*>(w); };
  all.push_back(
      {"log_view", [] { return new TLogView; },
       [view](QWidget* w, const QString& lines) { view(w)->AppendLines(lines); },
       [view](QWidget* w, qsizetype i) { return view(w)->Document().Store().Line(i).toString(); },
       [view](QWidget* w) { return view(w)->Document().Store().LineCount(); },
       [view](QWidget* w) {
         // Settled takes three things together: the end of the text has a rectangle on screen, no
         // layout is pending, and the view still follows its end. The first alone could hold while
         // earlier text is still being laid out.
         TLogView* log = view(w);
         const bool endShown =
             !log->Control().CharacterRect(log->Document().Store().End()).isEmpty();
         return endShown && !log->IsLayoutPending() && log->Viewport().FollowsEnd();
       },
       kFieldBytes, 10000000,
       [view](QWidget* w) {
         // The caret may stand before the anchor, so the two are put in order first. The columns
         // mean something only while both are in one line, as in WordKeys.
         const TTextPos anchor = view(w)->Control().Anchor(), caret = view(w)->Control().Caret();
         return std::pair<qsizetype, qsizetype>(std::min(anchor, caret).column,
                                                std::max(anchor, caret).column);
       }});
  return all;
}

// --- fields ---

// A field of about `bytes` bytes of UTF-8 of one kind.
QString Field(const std::string& kind, qsizetype bytes) {
  // `bytes` is an upper bound in UTF-8, while QString counts UTF-16 units. For 1,048,576 bytes,
  // letters and digits give as many units, but cjk, at 3 bytes a character, gives 349,525. Any
  // kind not named here gets the words.
  QString field;
  if (kind == "letters") {
    for (qsizetype i = 0; i < bytes; ++i) field += QChar(char16_t(u'a' + i % 26));
  } else if (kind == "digits") {
    for (qsizetype i = 0; i < bytes; ++i) field += QChar(char16_t(u'0' + i % 10));
  } else if (kind == "cjk") {
    for (qsizetype i = 0; i < bytes / 3; ++i) field += QChar(char16_t(0x4E00 + i % 2000));
  } else if (kind == "marks") {
    // One letter that carries all the marks after it. The letter is 1 byte and a mark 2, so
    // 1,048,576 bytes give 524,287 marks and 1,048,575 bytes in all.
    field += u'a';
    for (qsizetype i = 0; i < (bytes - 1) / 2; ++i) field += QChar(char16_t(0x0301));
  } else {  // words, each followed by a space
    const QString words[] = {u"命令"_qs, u"lorem"_qs, u"ipsum"_qs, u"192.168.1.5"_qs, u"dolor"_qs};
    qsizetype size = 0;
    for (qsizetype i = 0;; ++i) {
      const QString& word = words[i % 5];
      // Measured in UTF-8, with 1 for the space: 命令 is two units in the QString but 6 bytes, so it
      // counts 7. The loop stops before the word that would go over the limit.
      const qsizetype wordBytes = word.toUtf8().size() + 1;
      if (size + wordBytes > bytes) break;
      field += word;
      field += u' ';
      size += wordBytes;
    }
  }
  return field;
}

// The three lines of one message, with the field under test in the middle. The field must hold no
// line break, or the line numbers RunMessages checks would shift.
QString Message(const QString& clientIP) { return u"命令1\n"_qs + clientIP + u"\n112233"_qs; }

// --- running a candidate ---

struct TRun {
  double seconds = 0;        // from the first append until settled
  double longestWaitMs = 0;  // the event loop's longest wait meanwhile
  double closeSeconds = 0;
  bool whole = false;  // every field shown whole, the end on screen
};

QWidget* Show(const TCandidate& candidate) {
  QWidget* w = candidate.make();
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  w->setFont(font);
  // The same size that Resizing returns to.
  w->resize(635, 439);
  w->show();
  QCoreApplication::processEvents();
  return w;
}

// Runs the event loop until the widget reports that it is settled or the limit has passed, and
// returns which it was. The deadline is looked at between turns, so one long event can overrun it.
bool Settle(const TCandidate& candidate, QWidget* w) {
  const auto deadline = TClock::now() + kSettleLimit;
  while (!candidate.settled(w) && TClock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  // repaint() paints at once, so the cost of drawing the final state falls within the caller's
  // timing.
  w->repaint();
  QCoreApplication::processEvents();
  return candidate.settled(w);
}

// Deletes the widget and times that together with the events left behind by it; `w` must not be
// used afterwards.
double Close(QWidget* w) {
  const auto start = TClock::now();
  delete w;
  QCoreApplication::processEvents();
  return Seconds(TClock::now() - start);
}

// Appends each message on its own turn of the event loop, as they would arrive, then
// runs `more` (if any) and waits until the widget settles.
TRun RunMessages(const TCandidate& candidate, const std::vector<QString>& fields,
                 const std::function<void(QWidget*)>& more = {}) {
  QWidget* w = Show(candidate);
  // The window shows its first line before any peer's message, as the server's does.
  candidate.append(w, u"客户端连接:127.0.0.1"_qs);
  // Showing the window and its first line is finished before the probe and the clock start.
  Settle(candidate, w);
  TRun run;
  {
    // The probe lives in this block only, so that closing the widget is timed without it.
    TResponsivenessProbe probe;
    const auto start = TClock::now();
    for (const QString& field : fields) {
      candidate.append(w, Message(field));
      QCoreApplication::processEvents();
    }
    if (more) more(w);
    const bool settled = Settle(candidate, w);
    run.seconds = Seconds(TClock::now() - start);
    // Read before the fields are compared: the comparison holds up the event loop and is no fault
    // of the widget's.
    run.longestWaitMs = probe.LongestWaitMs();
    // One connection line and three per message: ten fields make 31 lines. A widget that did not
    // settle in time is not counted as whole either.
    run.whole = settled && candidate.lineCount(w) == 1 + 3 * qsizetype(fields.size());
    for (std::size_t i = 0; run.whole && i < fields.size(); ++i) {
      run.whole = candidate.line(w, 2 + 3 * qsizetype(i)) == fields[i];
    }
  }
  run.closeSeconds = Close(w);
  return run;
}

void PrintRun(const std::string& prefix, const TRun& run, const std::string& note) {
  PrintFigure(prefix + ".longest_wait", run.longestWaitMs, "ms", "target <= 100; " + note);
  PrintFigure(prefix + ".until_shown", run.seconds, "s");
  PrintFigure(prefix + ".shown_whole", run.whole ? 1 : 0, "bool");
  PrintFigure(prefix + ".close", run.closeSeconds, "s", "target <= 2");
}

std::string KiB(qsizetype bytes) { return std::to_string(bytes / 1024) + " KiB"; }

// The names Field branches on, also used in the names of the figures; a new kind needs its own
// branch there.
const std::vector<std::string> kKinds = {"letters", "digits", "cjk", "marks", "words"};

void LongFields(const std::vector<TCandidate>& candidates) {
  std::printf("\n== Long fields: one message whose ClientIP is 1 MiB of one kind\n");
  for (const std::string& kind : kKinds) {
    // Made once a kind, outside the timing, so that all the candidates get the same text.
    const QString field = Field(kind, kFieldBytes);
    for (const TCandidate& candidate : candidates) {
      PrintRun("long." + kind + "." + candidate.name, RunMessages(candidate, {field}),
               std::to_string(field.size()) + " UTF-16 units");
    }
  }
}

void TenInARow(const std::vector<TCandidate>& candidates) {
  std::printf("\n== Ten long fields in a row, two of each kind\n");
  for (const TCandidate& candidate : candidates) {
    std::vector<QString> fields;
    // The index modulo the five kinds goes through them twice, so two fields of a kind are never
    // next to each other.
    for (int i = 0; i < 10; ++i)
      fields.push_back(Field(kKinds[i % kKinds.size()], candidate.repeatBytes));
    PrintRun("ten." + candidate.name, RunMessages(candidate, fields),
             "fields of " + KiB(candidate.repeatBytes));
  }
}

void Resizing(const std::vector<TCandidate>& candidates) {
  std::printf("\n== Resizing ten times with a long field of letters and one of words in the log\n");
  for (const TCandidate& candidate : candidates) {
    const std::vector<QString> fields = {Field("letters", candidate.repeatBytes),
                                         Field("words", candidate.repeatBytes)};
    const auto resize = [&candidate](QWidget* w) {
      // The fields are laid out before the first resize. This wait and the ten resizes are part of
      // the time until shown, as RunMessages calls this before it stops the clock.
      Settle(candidate, w);
      for (int i = 0; i < 10; ++i) {
        // The window starts 635 wide, so going to 480 first makes each of the ten steps a real
        // change of width, and the last one ends at 635 again.
        w->resize(i % 2 == 0 ? 480 : 635, 439);
        QCoreApplication::processEvents();
      }
    };
    PrintRun("resize." + candidate.name, RunMessages(candidate, fields, resize),
             "fields of " + KiB(candidate.repeatBytes));
  }
}

// Batches of the fixed command's lines, numbered like the server's flood.
QString Batch(qsizetype first) {
  QString batch;
  for (qsizetype i = first; i < first + kLinesPerBatch; ++i) {
    if (i != first) batch += u'\n';
    switch (i % 3) {
      case 0:
        batch += u"命令1"_qs;
        break;
      case 1:
        batch += u"192.168.1.5"_qs;
        break;
      default:
        batch += QStringLiteral("%1").arg(i / 3 % 1000000, 6, 10, QLatin1Char('0'));
    }
  }
  return batch;
}

void Rate(const std::vector<TCandidate>& candidates) {
  constexpr qsizetype kLines = 3000000;
  constexpr auto kLimit = 10s;
  std::printf("\n== A flood of short lines: up to %lld lines or %lld s, %lld lines a turn\n",
              static_cast<long long>(kLines), static_cast<long long>(kLimit.count()),
              static_cast<long long>(kLinesPerBatch));
  // Built ahead so that making the text does not count. The 300 batches are 300,000 lines, a
  // multiple of 3, so starting over with the first keeps the three-line pattern unbroken.
  std::vector<QString> batches;
  for (qsizetype i = 0; i < 300; ++i) batches.push_back(Batch(i * kLinesPerBatch));
  for (const TCandidate& candidate : candidates) {
    QWidget* w = Show(candidate);
    qsizetype lines = 0;
    double seconds = 0, longest = 0;
    {
      TResponsivenessProbe probe;
      const auto start = TClock::now();
      // Ends at the line count or the time limit, whichever comes first. The limit is checked
      // between appends, so a slow one can run past it; the rate uses the lines and the time there
      // really were.
      for (std::size_t i = 0; lines < kLines && TClock::now() - start < kLimit; ++i) {
        candidate.append(w, batches[i % batches.size()]);
        lines += kLinesPerBatch;
        QCoreApplication::processEvents();
      }
      // The rate includes the time to settle, so a widget that puts its layout off gains nothing
      // by it.
      Settle(candidate, w);
      seconds = Seconds(TClock::now() - start);
      longest = probe.LongestWaitMs();
    }
    const double closing = Close(w);
    const std::string prefix = "rate." + candidate.name;
    PrintFigure(prefix + ".lines_per_s", lines / seconds, "lines/s",
                "target >= 1000000; " + std::to_string(lines) + " lines");
    PrintFigure(prefix + ".longest_wait", longest, "ms", "target <= 100");
    PrintFigure(prefix + ".close", closing, "s", "target <= 2");
  }
}

void Memory(const std::vector<TCandidate>& candidates) {
  std::printf("\n== Memory: the fixed command logged, resident bytes per line\n");
  for (const TCandidate& candidate : candidates) {
    QWidget* w = Show(candidate);
    // Taken once the empty widget is on screen, so that only growth from the lines is counted.
    const std::size_t before = ResidentBytes();
    const qsizetype lines = 3 * candidate.memoryMessages;
    const auto start = TClock::now();
    qsizetype added = 0;
    // A slow candidate stops after 60 s with fewer lines; the figures below are worked out from
    // `added`, not from the lines aimed at.
    for (; added < lines && TClock::now() - start < 60s; added += kLinesPerBatch) {
      candidate.append(w, Batch(added));
      // The event loop gets a turn once in 100 batches, that is every 100,000 lines: this scenario
      // measures memory, not responsiveness.
      if (added % (100 * kLinesPerBatch) == 0) QCoreApplication::processEvents();
    }
    Settle(candidate, w);
    const double perLine = double(ResidentBytes() - before) / double(added);
    // No connection line is appended here, so the count must equal `added` exactly. The last line
    // is checked against the last batch, made anew from its first line number.
    const bool every =
        candidate.lineCount(w) == added &&
        candidate.line(w, added - 1) == Batch(added - kLinesPerBatch).split(u'\n').last();
    const double closing = Close(w);
    const std::string prefix = "memory." + candidate.name;
    PrintFigure(prefix + ".per_line", perLine, "bytes",
                "target <= 48; " + std::to_string(added) + " lines");
    // The same bytes per line over 30 million lines: 48 bytes a line would be about 1.34 GiB.
    PrintFigure(prefix + ".projected_30m_lines", perLine * 30e6 / (1 << 30), "GiB", "target < 1.5");
    PrintFigure(prefix + ".every_line", every ? 1 : 0, "bool");
    PrintFigure(prefix + ".close", closing, "s", "target <= 2");
  }
}

// Sends a key with Ctrl held, pressed and released.
void CtrlKey(QWidget* w, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier);
  // sendEvent returns when the widget has handled the key, so a caller can time the work by timing
  // this function. It does not take the event over, which is why one on the stack will do.
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::ControlModifier);
  QApplication::sendEvent(w, &release);
}

// Select all and copy of 3 million lines of the fixed command: how long each takes, and
// whether the clipboard holds the whole text.
void SelectAllAndCopy(const std::vector<TCandidate>& candidates) {
  std::printf("\n== Copy: select all and copy of 3,000,000 lines of the fixed command\n");
  constexpr qsizetype kLines = 3'000'000;
  for (const TCandidate& candidate : candidates) {
    QWidget* w = Show(candidate);
    qsizetype units = 0;
    for (qsizetype added = 0; added < kLines; added += kLinesPerBatch) {
      const QString batch = Batch(added);
      // The length the copied text must have: the batches and one line break between two of them,
      // none before the first.
      units += batch.size() + (added == 0 ? 0 : 1);
      candidate.append(w, batch);
      if (added % (100 * kLinesPerBatch) == 0) QCoreApplication::processEvents();
    }
    Settle(candidate, w);
    // Emptied first, so that a copy that does nothing cannot pass with the text the candidate
    // before it left there.
    QGuiApplication::clipboard()->clear();
    const auto timed = [w](int key) {
      const auto start = TClock::now();
      CtrlKey(w, key);
      return Milliseconds(TClock::now() - start);
    };
    const double selectAll = timed(Qt::Key_A);
    const double copy = timed(Qt::Key_C);
    // Compares the length only, in UTF-16 units, and outside the timed part.
    const bool whole = QGuiApplication::clipboard()->text().size() == units;
    Close(w);
    const std::string prefix = "copy." + candidate.name;
    PrintFigure(prefix + ".select_all", selectAll, "ms");
    PrintFigure(prefix + ".copy", copy, "ms", whole ? "the whole text" : "NOT THE WHOLE TEXT");
  }
}

// A double click in the middle of the text area.
void DoubleClickInTheMiddle(QWidget* w) {
  auto* scrollArea = qobject_cast<QAbstractScrollArea*>(w);
  // A scroll area gets its mouse events through its viewport; other widgets take them directly.
  QWidget* target = scrollArea ? scrollArea->viewport() : w;
  const QPointF at = QRectF(target->rect()).center();
  const QPointF global = target->mapToGlobal(at);
  // The order in which Qt reports a double click: the second press arrives as MouseButtonDblClick,
  // between two releases.
  for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                  QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
    // The buttons held after the event, so none for a release, although the left button is the one
    // that caused it.
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, global, Qt::LeftButton, held, {});
    QApplication::sendEvent(target, &event);
  }
}

void WordKeys(const std::vector<TCandidate>& candidates) {
  std::printf("\n== Word keys and a double click in one long word without a space\n");
  for (const TCandidate& candidate : candidates) {
    if (!candidate.selection) continue;
    const QString word = Field("letters", candidate.repeatBytes);
    const qsizetype end = word.size();
    QWidget* w = Show(candidate);
    // The word is the second line, after the connection line, so its columns run from 0 to `end`.
    candidate.append(w, u"客户端连接:127.0.0.1\n"_qs + word);
    Settle(candidate, w);
    struct TStep {
      const char* name;
      std::function<void()> act;
      std::pair<qsizetype, qsizetype> expected;  // the selection after it
    };
    // The order matters, as each step starts from the selection the one before it left: Ctrl+Left
    // needs the caret at the end, Ctrl+Right at the start, and the second Ctrl+End drops the
    // double click's selection. Ctrl+Backspace comes last because it takes away the word the
    // others need. A pair of equal columns is a caret with nothing selected.
    const std::vector<TStep> steps = {
        {"ctrl_end", [w] { CtrlKey(w, Qt::Key_End); }, {end, end}},
        {"ctrl_left", [w] { CtrlKey(w, Qt::Key_Left); }, {0, 0}},
        {"ctrl_right", [w] { CtrlKey(w, Qt::Key_Right); }, {end, end}},
        {"double_click", [w] { DoubleClickInTheMiddle(w); }, {0, end}},
        {"ctrl_end_again", [w] { CtrlKey(w, Qt::Key_End); }, {end, end}},
        {"ctrl_backspace", [w] { CtrlKey(w, Qt::Key_Backspace); }, {0, 0}},
    };
    const std::string prefix = "words." + candidate.name;
    double longest = 0;
    {
      TResponsivenessProbe probe;
      for (const TStep& step : steps) {
        const auto start = TClock::now();
        step.act();
        QCoreApplication::processEvents();
        const double ms = Seconds(TClock::now() - start) * 1000;
        // Compared right after the step, before Settle, so the selection must be correct by the
        // time the step's own events are done.
        const bool whole = candidate.selection(w) == step.expected;
        PrintFigure(prefix + "." + step.name, ms, "ms",
                    std::string(whole ? "over the whole word" : "NOT over the whole word") + "; " +
                        std::to_string(end) + " letters");
        // Lets layout left over from this step finish outside the timing, so that it is not
        // charged to the next one.
        Settle(candidate, w);
      }
      longest = probe.LongestWaitMs();
    }
    PrintFigure(prefix + ".longest_wait", longest, "ms", "target <= 100");
    PrintFigure(prefix + ".close", Close(w), "s", "target <= 2");
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  // Must come before QApplication is made, which picks the platform then. A value already set in
  // the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::vector<std::string> chosen(argv + 1, argv + argc);
  // Looks at `chosen` when called, so it sees the list after the candidates' names have been taken
  // out below.
  const auto wanted = [&](const std::string& name) {
    return chosen.empty() || std::find(chosen.begin(), chosen.end(), name) != chosen.end();
  };
  std::vector<TCandidate> candidates = Candidates();
  // Naming candidates runs only those.
  if (std::any_of(candidates.begin(), candidates.end(), [&](const TCandidate& c) {
        return std::find(chosen.begin(), chosen.end(), c.name) != chosen.end();
      })) {
    // Done before `chosen` is cut down, since it needs the candidates' names that the next step
    // removes.
    std::erase_if(candidates, [&](const TCandidate& c) {
      return std::find(chosen.begin(), chosen.end(), c.name) == chosen.end();
    });
    // Leaves only scenario names. With "rate log_view" that is "rate"; with "log_view" alone the
    // list becomes empty, and `wanted` then accepts every scenario.
    std::erase_if(chosen, [](const std::string& name) {
      return name != "long" && name != "ten" && name != "resize" && name != "rate" &&
             name != "memory" && name != "words" && name != "copy";
    });
  }
  if (wanted("long")) LongFields(candidates);
  if (wanted("ten")) TenInARow(candidates);
  if (wanted("resize")) Resizing(candidates);
  if (wanted("rate")) Rate(candidates);
  if (wanted("memory")) Memory(candidates);
  if (wanted("words")) WordKeys(candidates);
  if (wanted("copy")) SelectAllAndCopy(candidates);
  return 0;
}
