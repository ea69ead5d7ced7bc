// 1. Flood and 2. responsiveness meanwhile.
#include <string>
#include <thread>
#include <vector>

#include <asio/write.hpp>

#include "bench/LogWatch.h"
#include "bench/Measure.h"
#include "bench/Peers.h"
#include "bench/Scenarios.h"
#include "common/CommandMessage.h"
#include "common/ServerAddress.h"
#include "net/CommandRun.h"
#include "net/IOHandler.h"
#include "net/SocketStream.h"
#include "server/Unit1.h"

using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// 8 peers send 250,000 messages each, so a run of the server is 2,000,000 messages. A message
// fills three lines and a connection one, which makes 6,000,008 lines to wait for.
constexpr int kFloodPeers = 8;
constexpr int kFloodMessages = 250000;
// Runs of the server and of the bare reader: each takes about a second, and the machine's
// noise moves one run by a third. The bare widget takes ten seconds a run on fewer lines.
constexpr int kFloodRuns = 5;
// Per peer, like kFloodMessages: the widget's rate is worked out over 8 x 100,000 = 800,000
// messages.
constexpr int kWidgetMessages = 100000;
constexpr int kWidgetRuns = 2;

struct TRun {
  double seconds;
  double cpuSeconds;  // of the whole process: the peers' writes as well
};

// Baseline (a): the network and the decoding alone, on the same bytes.
TRun BareReader(const std::vector<TBytes>& streams, int messages) {
  asio::io_context io;
  // Port 0 lets the system choose a free port, which ConnectPeers then reads back from the
  // acceptor. The peers can connect before accept() is called, as the connections wait in the
  // listen queue.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  auto peers = ConnectPeers(io, static_cast<int>(streams.size()), acceptor.local_endpoint().port());
  std::vector<std::thread> readers;
  // Filled completely before the first reader starts: the threads keep references to the elements,
  // and a vector that grows would move them. Which peer a handler ends up with does not matter, as
  // the streams all hold the same number of messages.
  std::vector<TIdIOHandler> handlers;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    handlers.emplace_back(std::make_unique<TIdSocketStream>(acceptor.accept()));
  }
  TWorkTurns turns(1);
  const auto start = TClock::now();
  const double cpuStart = ProcessCpuSeconds();
  for (auto& handler : handlers) {
    readers.emplace_back([&handler, &turns, messages] {
      // As the server reads: runs of the whole messages each read brings.
      for (int got = 0; got < messages;) {
        // A message is three texts, so a run with 15 texts adds 5 to `got`. Passing what is still
        // missing as the limit keeps a run from going past the last message, and the loop ends at
        // exactly `messages`.
        got += static_cast<int>(
            TCommandRun(handler, std::size_t(messages - got), turns).Texts().Count() / 3);
      }
    });
  }
  std::vector<std::thread> writers;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    // `i` is copied because the loop changes it while the thread runs; peers and streams outlive
    // the threads, which are joined below.
    writers.emplace_back([&, i] { asio::write(peers[i], asio::buffer(streams[i])); });
  }
  // The clock stops when the last reader has its messages; joining the writers afterwards is not
  // part of the figure.
  for (auto& reader : readers) reader.join();
  const TRun run{Seconds(TClock::now() - start), ProcessCpuSeconds() - cpuStart};
  for (auto& writer : writers) writer.join();
  return run;
}

}  // namespace

void Flood(QApplication& app) {
  std::printf("\n== 1. Flood: %d peers x %d messages; 2. responsiveness meanwhile\n", kFloodPeers,
              kFloodMessages);
  std::vector<TBytes> streams;
  for (int peer = 1; peer <= kFloodPeers; ++peer) {
    // Encoded once, ahead of the timing, and used by the server's runs and the bare reader's
    // alike, so that both decode the same bytes.
    streams.push_back(NumberedMessages(peer, kFloodMessages));
  }
  const double messages = double(kFloodPeers) * kFloodMessages;
  const qsizetype lines = kFloodPeers + 3 * qsizetype(messages);

  std::vector<double> floodSeconds, floodCpu, windowBusy, readerSeconds, readerCpu, widgetSeconds,
      widgetStalls, lateness;
  bool everyLineInOrder = true;
  for (int run = 0; run < kFloodRuns; ++run) {
    // A new window for each run, so that the log starts empty and the line counts below hold. It
    // is declared before the sockets and so is destroyed after them.
    Server::TForm1 form;
    form.show();
    asio::io_context io;
    auto peers = ConnectPeers(io, kFloodPeers, kServerPort);
    // The connection lines are waited for before the clock starts: connecting is not part of the
    // flood.
    WaitForLines(*form.mmo1, kFloodPeers, 10s);
    TLatenessProbe probe;
    const auto start = TClock::now();
    const double cpuStart = ProcessCpuSeconds();
    const double windowCpuStart = ThreadCpuSeconds();
    std::vector<std::thread> writers;
    for (int i = 0; i < kFloodPeers; ++i) {
      writers.emplace_back([&, i] { asio::write(peers[i], asio::buffer(streams[i])); });
    }
    const auto end = WaitForLines(*form.mmo1, lines, 120s);
    floodCpu.push_back(ProcessCpuSeconds() - cpuStart);
    // This thread's processor time over the elapsed time: 1.8 s of work in 2.0 s gives 0.9.
    windowBusy.push_back((ThreadCpuSeconds() - windowCpuStart) / Seconds(TClock::now() - start));
    // Copied before the writers are joined, since join() blocks this thread and would make the
    // timer's ticks late for a reason that is not the flood.
    lateness.insert(lateness.end(), probe.Samples().begin(), probe.Samples().end());
    for (auto& writer : writers) writer.join();
    // If the wait timed out, `end` is empty and the time up to now is taken, so a failed run
    // counts as a slow one instead of dropping out of the median. The check below then reports 0
    // for the lines.
    floodSeconds.push_back(Seconds(end.value_or(TClock::now()) - start));
    everyLineInOrder = everyLineInOrder && end && LogLines(*form.mmo1) == lines &&
                       EveryLineInOrder(*form.mmo1, std::vector<int>(kFloodPeers, kFloodMessages));
  }
  for (int run = 0; run < kFloodRuns; ++run) {
    const TRun reader = BareReader(streams, kFloodMessages);
    readerSeconds.push_back(reader.seconds);
    readerCpu.push_back(reader.cpuSeconds);
  }
  // The bare reader was the last to use these bytes; they are freed before the widget's lines are
  // built.
  streams.clear();
  const std::vector<QString> appends = FloodLinesInAppends(kFloodPeers, kWidgetMessages);
  for (int run = 0; run < kWidgetRuns; ++run) {
    const TBareWidgetRun bare = BareWidget(app, appends);
    widgetSeconds.push_back(bare.seconds);
    widgetStalls.push_back(bare.longestAppendMs);
  }

  const double flood = messages / Median(floodSeconds);
  const double reader = messages / Median(readerSeconds);
  const double widget = double(kFloodPeers) * kWidgetMessages / Median(widgetSeconds);
  // Seconds over messages, in nanoseconds: 3 s of processor time for 2,000,000 messages is 1500 ns
  // each.
  const double floodNs = Median(floodCpu) / messages * 1e9;
  const double readerNs = Median(readerCpu) / messages * 1e9;
  const std::string runs = "median of " + std::to_string(kFloodRuns) + "; ";
  PrintFigure("flood.server", flood, "msg/s", runs + "first byte sent to last line shown");
  PrintFigure("flood.every_line_in_order", everyLineInOrder ? 1 : 0, "bool",
              "1 = all " + std::to_string(lines) + " lines, in order per peer, every run");
  PrintFigure("flood.baseline_a_bare_reader", reader, "msg/s", runs + "network + decode");
  PrintFigure("flood.baseline_b_bare_widget", widget, "msg/s",
              "median of " + std::to_string(kWidgetRuns) +
                  "; same lines, 1000 per append, straight into the widget");
  PrintFigure("flood.ratio_server_to_b", flood / widget, "x", "target >= 0.8");
  PrintFigure("flood.ratio_server_to_a", flood / reader, "x", "target >= 0.5");
  // Processor time moves far less than the rates with whatever else the machine runs.
  PrintFigure("flood.server_cpu_per_msg", floodNs, "ns", runs + "all threads, the peers' too");
  PrintFigure("flood.baseline_a_cpu_per_msg", readerNs, "ns", "the bare reader's, the same way");
  PrintFigure("flood.cpu_ratio_a_to_server", readerNs / floodNs, "x");
  PrintFigure("flood.window_thread_busy", Median(windowBusy), "share",
              "of the flood's time; near 1, the window bounds the flood, else the connections");
  PrintFigure("responsiveness.timer_late_p50", Percentile(lateness, 0.5), "ms",
              std::to_string(lateness.size()) + " ticks of a 10 ms timer");
  PrintFigure("responsiveness.timer_late_p99", Percentile(lateness, 0.99), "ms");
  PrintFigure("responsiveness.timer_late_max", Percentile(lateness, 1.0), "ms", "target <= 100");
  PrintFigure("responsiveness.baseline_b_longest_append", Percentile(widgetStalls, 1.0), "ms",
              "the bare widget's own longest single append of 1000 lines");
}
