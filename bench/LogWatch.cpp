/*
 * Lets a benchmark wait on, check and time a log from the GUI thread. The waits run a nested event
 * loop, so signals and timers are still delivered while the caller is held. A numbered message
 * takes three lines: name, peer address and six-digit number. EveryLineInOrder parses that shape
 * back from the log view, and FloodLinesInAppends generates it for BareWidget to append and time.
 */
#include "bench/LogWatch.h"

#include <algorithm>
#include <memory>

#include <QEventLoop>
#include <QTextDocument>

#include "app/FormStyle.h"

qsizetype LogLines(const QPlainTextEdit& memo) {
  // An empty QTextDocument still has one block, so blockCount() alone would give 1.
  return memo.document()->isEmpty() ? 0 : memo.document()->blockCount();
}

qsizetype LogLines(const TLogView& log) {
  const TLineStore& store = log.Document().Store();
  return store.IsEmpty() ? 0 : store.LineCount();
}

std::optional<TClock::time_point> WaitForLines(TLogView& log, qsizetype lines,
                                               std::chrono::seconds limit) {
  std::optional<TClock::time_point> reached;
  if (LogLines(log) >= lines) return TClock::now();
  QEventLoop loop;
  const auto connection = QObject::connect(&log.Document(), &TLogDocument::linesAppended, [&] {
    if (!reached && LogLines(log) >= lines) {
      reached = TClock::now();
      loop.quit();
    }
  });
  // With the loop as receiver, a timer still pending when the lines arrive first goes away with
  // the loop. On a timeout `reached` stays empty.
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  loop.exec();
  QObject::disconnect(connection);
  return reached;
}

void RunEventLoopFor(std::chrono::milliseconds duration) {
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
}

TLatenessProbe::TLatenessProbe() {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(10);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    const auto now = TClock::now();
    // The first tick only sets `last_`. After that a gap of 14 ms counts as 4 ms late, and one of
    // 9 ms as 0.
    if (last_) samples_.push_back(std::max(0.0, Milliseconds(now - *last_) - 10.0));
    last_ = now;
  });
  timer_.start();
}

bool EveryLineInOrder(const TLogView& log, const std::vector<int>& sent, const QString& name) {
  const int peers = static_cast<int>(sent.size());
  std::vector<int> next(peers + 1, 0);
  int connects = 0;
  const TLineStore& store = log.Document().Store();
  const qsizetype lines = store.LineCount();
  for (qsizetype i = 0; i < lines;) {
    if (store.Line(i).startsWith(u"客户端连接:")) {
      ++connects;
      ++i;
      continue;
    }
    if (i + 2 >= lines || store.Line(i) != name) return false;
    const int peer = store.Line(i + 1).mid(10).toInt();  // after "192.168.1."
    // Numbers wrap at six digits, so message 1000000 is expected as 000000. A lost, repeated or
    // swapped message no longer matches its peer's count.
    if (peer < 1 || peer > peers || store.Line(i + 2).toInt() != next[peer] % 1000000) return false;
    ++next[peer];
    i += 3;
  }
  // Messages missing from the end of a peer's sequence leave no gap above, so the totals must
  // match too.
  for (int peer = 1; peer <= peers; ++peer) {
    if (next[peer] != sent[peer - 1]) return false;
  }
  return connects == peers;
}

std::vector<QString> FloodLinesInAppends(int peers, int messages) {
  std::vector<QString> appends(1);
  qsizetype inAppend = 0;
  const auto add = [&](const QString& line) {
    if (inAppend == kBareLinesPerAppend) {
      appends.emplace_back();
      inAppend = 0;
    }
    // The newline goes between lines only, as appendPlainText starts a new paragraph itself. Two
    // peers with 500 messages give 3002 lines: three full appends and one of 2.
    if (inAppend++ != 0) appends.back() += u'\n';
    appends.back() += line;
  };
  for (int peer = 1; peer <= peers; ++peer) add(QStringLiteral("客户端连接:127.0.0.1"));
  for (int i = 0; i < messages; ++i) {
    for (int peer = 1; peer <= peers; ++peer) {
      add(QStringLiteral("命令1"));
      add(QStringLiteral("192.168.1.%1").arg(peer));
      add(QStringLiteral("%1").arg(i % 1000000, 6, 10, QLatin1Char('0')));
    }
  }
  return appends;
}

QPlainTextEdit* NewBareLog() {
  QPlainTextEdit* memo = NewMemo(nullptr, QStringLiteral("bare"));
  memo->resize(635, 439);
  memo->show();
  return memo;
}

TBareWidgetRun BareWidget(QApplication& app, const std::vector<QString>& appends) {
  std::unique_ptr<QPlainTextEdit> memo(NewBareLog());
  app.processEvents();
  const std::size_t before = ResidentBytes();
  TBareWidgetRun run;
  const auto start = TClock::now();
  for (const QString& lines : appends) {
    const auto appendStart = TClock::now();
    memo->appendPlainText(lines);
    run.longestAppendMs = std::max(run.longestAppendMs, Milliseconds(TClock::now() - appendStart));
    // Pending events such as repaints count towards `seconds` but not towards the longest append.
    app.processEvents();
  }
  run.seconds = Seconds(TClock::now() - start);
  run.residentPerLine = double(ResidentBytes() - before) / double(LogLines(*memo));
  return run;
}
