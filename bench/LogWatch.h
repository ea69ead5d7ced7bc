#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include <QApplication>
#include <QPlainTextEdit>
#include <QString>
#include <QTimer>

#include "bench/Measure.h"
#include "logview/LogView.h"

// Watching the server's log from the GUI thread, and the bare widget that the figures
// are compared with.

constexpr qsizetype kBareLinesPerAppend = 1000;

qsizetype LogLines(const QPlainTextEdit& memo);
qsizetype LogLines(const TLogView& log);

// Runs the event loop until the log holds `lines` lines; returns when that happened, or
// nothing if it did not within `limit`.
std::optional<TClock::time_point> WaitForLines(TLogView& log, qsizetype lines,
                                               std::chrono::seconds limit);

// Runs the event loop for `duration`.
void RunEventLoopFor(std::chrono::milliseconds duration);

// Records how late a 10 ms timer on the GUI thread fires.
class TLatenessProbe {
 public:
  TLatenessProbe();
  const std::vector<double>& Samples() const { return samples_; }

 private:
  QTimer timer_;
  std::optional<TClock::time_point> last_;
  std::vector<double> samples_;
};

// Checks a log of numbered messages (see NumberedMessages): every message of every peer
// (1..sent.size()) once and in the order sent, `sent[peer - 1]` of them, after one
// connection line a peer. `name` is the messages' CommandName.
bool EveryLineInOrder(const TLogView& log, const std::vector<int>& sent,
                      const QString& name = QStringLiteral("命令1"));

// The lines that `peers` peers sending `messages` numbered messages each put in the log,
// joined in appends of kBareLinesPerAppend lines.
std::vector<QString> FloodLinesInAppends(int peers, int messages);

// The plain text widget that the server's log used to be, alone in its window.
QPlainTextEdit* NewBareLog();

struct TBareWidgetRun {
  double seconds = 0;
  double longestAppendMs = 0;  // the widget's own longest stall
  double residentPerLine = 0;  // bytes
};

// Baseline: the bare widget's own cost of showing these lines.
TBareWidgetRun BareWidget(QApplication& app, const std::vector<QString>& appends);
