// 7. Sustained flood: peers that send flat out for much longer than the window needs to
// show a burst. What the server holds beyond its log must stay bounded (the hand-over
// makes the peers wait), every message must be shown in order once they stop, and the
// window must keep answering.
#include <algorithm>
#include <atomic>
#include <numeric>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/LogWatch.h"
#include "bench/Measure.h"
#include "bench/Peers.h"
#include "bench/Scenarios.h"
#include "common/ServerAddress.h"
#include "server/Unit1.h"

using namespace std::chrono_literals;

namespace {

constexpr int kPeers = 8;

// Samples this process's resident memory on a thread of its own, so that a busy GUI
// thread does not hide a peak.
class TResidentSampler {
 public:
  TResidentSampler() : thread_([this] { Sample(); }) {}
  ~TResidentSampler() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Once stopped.
  const std::vector<std::pair<TClock::time_point, std::size_t>>& Samples() const {
    return samples_;
  }

 private:
  void Sample() {
    while (!stop_) {
      samples_.emplace_back(TClock::now(), ResidentBytesNow());
      std::this_thread::sleep_for(20ms);
    }
  }
  std::atomic<bool> stop_ = false;
  std::vector<std::pair<TClock::time_point, std::size_t>> samples_;
  std::thread thread_;
};

struct TSustainedRun {
  long long messages = 0;
  double messagesPerSecond = 0;  // shown, from the first byte sent to the last line shown
  double logBytesPerLine = 0;
  double peakAboveLog = 0;  // bytes
  std::vector<double> lateness;
  bool everyLineInOrder = false;
};

TSustainedRun RunFlood(std::chrono::seconds duration, const std::string& name, int perWrite) {
  TSustainedRun run;
  Server::TForm1 form;
  form.show();
  QCoreApplication::processEvents();
  const std::size_t before = ResidentBytes();
  TFloodingPeers peers(kPeers, kServerPort, name, perWrite);
  WaitForLines(*form.mmo1, kPeers, 10s);

  // How many lines the log holds, sampled on the GUI thread.
  std::vector<std::pair<TClock::time_point, qsizetype>> shown;
  QTimer lineSampler;
  QObject::connect(&lineSampler, &QTimer::timeout,
                   [&] { shown.emplace_back(TClock::now(), LogLines(*form.mmo1)); });
  lineSampler.start(20);
  TResidentSampler resident;
  TLatenessProbe probe;

  const auto start = TClock::now();
  peers.Start();
  RunEventLoopFor(duration);
  run.lateness = probe.Samples();
  peers.Stop();
  while (!peers.Finished()) RunEventLoopFor(10ms);
  const std::vector<int> sent = peers.Sent();
  run.messages = std::accumulate(sent.begin(), sent.end(), 0LL);
  const qsizetype lines = kPeers + 3 * qsizetype(run.messages);
  const auto end = WaitForLines(*form.mmo1, lines, 600s);
  resident.Stop();
  lineSampler.stop();
  run.messagesPerSecond = double(run.messages) / Seconds(end.value_or(TClock::now()) - start);

  // What the log itself holds: all that remains once the peers are idle and the
  // hand-over is empty.
  run.logBytesPerLine = double(ResidentBytes() - before) / double(LogLines(*form.mmo1));
  // Above the log at each moment; the lines shown are taken from the sample before, which
  // can only make the figure larger.
  auto lastShown = shown.begin();
  for (const auto& [when, bytes] : resident.Samples()) {
    while (std::next(lastShown) < shown.end() && std::next(lastShown)->first <= when) ++lastShown;
    const qsizetype linesThen =
        lastShown < shown.end() && lastShown->first <= when ? lastShown->second : 0;
    run.peakAboveLog = std::max(
        run.peakAboveLog, double(bytes) - double(before) - double(linesThen) * run.logBytesPerLine);
  }
  QString nameShown = QString::fromStdString(name);
  run.everyLineInOrder =
      end && LogLines(*form.mmo1) == lines && EveryLineInOrder(*form.mmo1, sent, nameShown);
  return run;
}

void Print(const std::string& prefix, const TSustainedRun& run, double baselineLongestAppend,
           const std::string& baselineNote) {
  PrintFigure(prefix + "messages_shown_per_s", run.messagesPerSecond, "msg/s",
              std::to_string(run.messages) + " messages; first byte sent to last line shown");
  PrintFigure(prefix + "every_line_in_order", run.everyLineInOrder ? 1 : 0, "bool",
              "1 = every message, once, in order per peer, after the peers stopped");
  PrintFigure(prefix + "resident_above_log_max", run.peakAboveLog / kMiB, "MiB",
              "target <= 256; sampled every 20 ms");
  PrintFigure(prefix + "baseline_log_per_line", run.logBytesPerLine, "bytes",
              "what the log itself holds, once everything is shown");
  PrintFigure(prefix + "timer_late_p99", Percentile(run.lateness, 0.99), "ms",
              std::to_string(run.lateness.size()) + " ticks of a 10 ms timer while flooded");
  PrintFigure(prefix + "timer_late_max", Percentile(run.lateness, 1.0), "ms", "target <= 100");
  PrintFigure(prefix + "baseline_widget_longest_append", baselineLongestAppend, "ms", baselineNote);
}

}  // namespace

void SustainedFlood(QApplication& app) {
  std::printf(
      "\n== 7. Sustained flood: %d peers flat out for 30 s, then 34 KiB messages for 10 s\n",
      kPeers);
  const TBareWidgetRun bare = BareWidget(app, FloodLinesInAppends(kPeers, 20000));
  Print("sustained.", RunFlood(30s, "命令1", 1000), bare.longestAppendMs,
        "the bare widget's own longest append of 1000 such lines");

  const std::string large = Words(34 * 1024);
  std::vector<QString> appends;
  for (int i = 0; i < 100; ++i) {
    appends.push_back(QString::fromStdString(large) + QStringLiteral("\n192.168.1.1\n%1").arg(i));
  }
  const TBareWidgetRun bareLarge = BareWidget(app, appends);
  Print("sustained_34k.", RunFlood(10s, large, 30), bareLarge.longestAppendMs,
        "the bare widget's own longest append of one such message");
}
