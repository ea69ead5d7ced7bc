// Benchmarks of the server window under load: the real TForm1 offscreen, in-process, with
// real TCP peers on loopback, each figure next to a baseline measured in the same run.
// Usage: server_bench [flood|latency|peers|memory]...   (all when none is named)
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTimer>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "app/FormStyle.h"
#include "bench/Measure.h"
#include "bench/Peers.h"
#include "common/CommandMessage.h"
#include "common/ServerAddress.h"
#include "net/IOHandler.h"
#include "net/SocketStream.h"
#include "server/Unit1.h"

using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr int kFloodPeers = 8;
constexpr int kFloodMessages = 100000;
constexpr int kLatencyMessages = 1000;
constexpr qsizetype kBareLinesPerAppend = 1000;
// A flood run takes about ten seconds here, its baseline as long: two of each keep the
// scenario within a minute.
constexpr int kFloodRuns = 2;
constexpr int kRuns = 3;

qsizetype LogLines(const QPlainTextEdit& memo) {
  return memo.document()->isEmpty() ? 0 : memo.document()->blockCount();
}

qsizetype LogLines(const TLogView& log) { return log.Store().IsEmpty() ? 0 : log.LineCount(); }

// Runs the event loop until the log holds `lines` lines; returns when that happened, or
// nothing if it did not within `limit`.
std::optional<TClock::time_point> WaitForLines(TLogView& log, qsizetype lines,
                                               std::chrono::seconds limit) {
  std::optional<TClock::time_point> reached;
  if (LogLines(log) >= lines) return TClock::now();
  QEventLoop loop;
  const auto connection = QObject::connect(&log, &TLogView::linesChanged, [&](qsizetype) {
    if (!reached && LogLines(log) >= lines) {
      reached = TClock::now();
      loop.quit();
    }
  });
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  loop.exec();
  QObject::disconnect(connection);
  return reached;
}

// Records how late a 10 ms timer on the GUI thread fires.
class TLatenessProbe {
 public:
  TLatenessProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = TClock::now();
      if (last_) samples_.push_back(std::max(0.0, Milliseconds(now - *last_) - 10.0));
      last_ = now;
    });
    timer_.start();
  }
  const std::vector<double>& Samples() const { return samples_; }

 private:
  QTimer timer_;
  std::optional<TClock::time_point> last_;
  std::vector<double> samples_;
};

// Checks the log of a flood: every message of every peer, once, in the order sent.
bool EveryLineInOrder(const QString& log, int peers, int messages) {
  std::vector<int> next(peers + 1, 0);
  const QStringList lines = log.split(u'\n');
  int connects = 0;
  for (qsizetype i = 0; i < lines.size();) {
    if (lines[i].startsWith(QStringLiteral("客户端连接:"))) {
      ++connects;
      ++i;
      continue;
    }
    if (i + 2 >= lines.size() || lines[i] != QStringLiteral("命令1")) return false;
    const int peer = lines[i + 1].mid(10).toInt();
    if (peer < 1 || peer > peers || lines[i + 2].toInt() != next[peer]++) return false;
    i += 3;
  }
  for (int peer = 1; peer <= peers; ++peer) {
    if (next[peer] != messages) return false;
  }
  return connects == peers;
}

// The lines a flood puts in the log, joined in appends of kBareLinesPerAppend lines.
std::vector<QString> FloodLinesInAppends(int peers, int messages) {
  std::vector<QString> appends(1);
  qsizetype inAppend = 0;
  const auto add = [&](const QString& line) {
    if (inAppend == kBareLinesPerAppend) {
      appends.emplace_back();
      inAppend = 0;
    }
    if (inAppend++ != 0) appends.back() += u'\n';
    appends.back() += line;
  };
  for (int peer = 1; peer <= peers; ++peer) add(QStringLiteral("客户端连接:127.0.0.1"));
  for (int i = 0; i < messages; ++i) {
    for (int peer = 1; peer <= peers; ++peer) {
      add(QStringLiteral("命令1"));
      add(QStringLiteral("192.168.1.%1").arg(peer));
      add(QStringLiteral("%1").arg(i, 6, 10, QLatin1Char('0')));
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

struct TBareWidgetRun {
  double seconds = 0;
  double longestAppendMs = 0;  // the widget's own longest stall
};

// Baseline (b): the widget's own cost of showing these lines.
TBareWidgetRun BareWidget(QApplication& app, const std::vector<QString>& appends) {
  std::unique_ptr<QPlainTextEdit> memo(NewBareLog());
  app.processEvents();
  TBareWidgetRun run;
  const auto start = TClock::now();
  for (const QString& lines : appends) {
    const auto appendStart = TClock::now();
    memo->appendPlainText(lines);
    run.longestAppendMs = std::max(run.longestAppendMs, Milliseconds(TClock::now() - appendStart));
    app.processEvents();
  }
  run.seconds = Seconds(TClock::now() - start);
  return run;
}

// Baseline (a): the network and the decoding alone, on the same bytes.
double BareReaderSeconds(const std::vector<TBytes>& streams, int messages) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  auto peers = ConnectPeers(io, static_cast<int>(streams.size()), acceptor.local_endpoint().port());
  std::vector<std::thread> readers;
  std::vector<TIdIOHandler> handlers;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    handlers.emplace_back(std::make_unique<TIdSocketStream>(acceptor.accept()));
  }
  const auto start = TClock::now();
  for (auto& handler : handlers) {
    readers.emplace_back([&handler, messages] {
      for (int i = 0; i < messages; ++i) ReadCommandMessage(handler);
    });
  }
  std::vector<std::thread> writers;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    writers.emplace_back([&, i] { asio::write(peers[i], asio::buffer(streams[i])); });
  }
  for (auto& reader : readers) reader.join();
  const double seconds = Seconds(TClock::now() - start);
  for (auto& writer : writers) writer.join();
  return seconds;
}

void Flood(QApplication& app) {
  std::printf("\n== 1. Flood: %d peers x %d messages; 2. responsiveness meanwhile\n", kFloodPeers,
              kFloodMessages);
  std::vector<TBytes> streams;
  for (int peer = 1; peer <= kFloodPeers; ++peer) {
    streams.push_back(NumberedMessages(peer, kFloodMessages));
  }
  const double messages = double(kFloodPeers) * kFloodMessages;
  const qsizetype lines = kFloodPeers + 3 * qsizetype(messages);

  std::vector<double> floodSeconds, readerSeconds, widgetSeconds, widgetStalls, lateness;
  bool everyLineInOrder = true;
  for (int run = 0; run < kFloodRuns; ++run) {
    Server::TForm1 form;
    form.show();
    asio::io_context io;
    auto peers = ConnectPeers(io, kFloodPeers, kServerPort);
    WaitForLines(*form.mmo1, kFloodPeers, 10s);
    TLatenessProbe probe;
    const auto start = TClock::now();
    std::vector<std::thread> writers;
    for (int i = 0; i < kFloodPeers; ++i) {
      writers.emplace_back([&, i] { asio::write(peers[i], asio::buffer(streams[i])); });
    }
    const auto end = WaitForLines(*form.mmo1, lines, 120s);
    lateness.insert(lateness.end(), probe.Samples().begin(), probe.Samples().end());
    for (auto& writer : writers) writer.join();
    floodSeconds.push_back(Seconds(end.value_or(TClock::now()) - start));
    everyLineInOrder = everyLineInOrder && end && LogLines(*form.mmo1) == lines &&
                       EveryLineInOrder(form.mmo1->toPlainText(), kFloodPeers, kFloodMessages);
  }
  for (int run = 0; run < kRuns; ++run) {
    readerSeconds.push_back(BareReaderSeconds(streams, kFloodMessages));
  }
  streams.clear();
  const std::vector<QString> appends = FloodLinesInAppends(kFloodPeers, kFloodMessages);
  for (int run = 0; run < kFloodRuns; ++run) {
    const TBareWidgetRun bare = BareWidget(app, appends);
    widgetSeconds.push_back(bare.seconds);
    widgetStalls.push_back(bare.longestAppendMs);
  }

  const double flood = messages / Median(floodSeconds);
  const double reader = messages / Median(readerSeconds);
  const double widget = messages / Median(widgetSeconds);
  const std::string floodRuns = "median of " + std::to_string(kFloodRuns) + "; ";
  PrintFigure("flood.server", flood, "msg/s", floodRuns + "first byte sent to last line shown");
  PrintFigure("flood.every_line_in_order", everyLineInOrder ? 1 : 0, "bool",
              "1 = all " + std::to_string(lines) + " lines, in order per peer, every run");
  PrintFigure("flood.baseline_a_bare_reader", reader, "msg/s",
              "median of " + std::to_string(kRuns) + "; network + decode");
  PrintFigure("flood.baseline_b_bare_widget", widget, "msg/s",
              floodRuns + "same lines, 1000 per append, straight into the widget");
  PrintFigure("flood.ratio_server_to_b", flood / widget, "x", "target >= 0.8");
  PrintFigure("flood.ratio_server_to_a", flood / reader, "x");
  PrintFigure("responsiveness.timer_late_p50", Percentile(lateness, 0.5), "ms",
              std::to_string(lateness.size()) + " ticks of a 10 ms timer");
  PrintFigure("responsiveness.timer_late_p99", Percentile(lateness, 0.99), "ms");
  PrintFigure("responsiveness.timer_late_max", Percentile(lateness, 1.0), "ms", "target <= 100");
  PrintFigure("responsiveness.baseline_b_longest_append", Percentile(widgetStalls, 1.0), "ms",
              "the bare widget's own longest single append of 1000 lines");
}

void Latency(QApplication&) {
  std::printf("\n== 3. Latency: %d messages, 1 ms apart, write to line in the log\n",
              kLatencyMessages);
  const TBytes stream = NumberedMessages(1, kLatencyMessages);
  const std::size_t size = stream.size() / kLatencyMessages;
  std::vector<std::atomic<TClock::rep>> sent(kLatencyMessages);
  const auto sendPaced = [&](tcp::socket& peer) {
    const auto start = TClock::now();
    for (int i = 0; i < kLatencyMessages; ++i) {
      std::this_thread::sleep_until(start + i * 1ms);
      sent[i] = TClock::now().time_since_epoch().count();
      asio::write(peer, asio::buffer(stream.data() + i * size, size));
    }
  };
  const auto since = [&](int i, TClock::time_point now) {
    return Milliseconds(now - TClock::time_point(TClock::duration(sent[i].load())));
  };

  std::vector<double> server;
  {
    Server::TForm1 form;
    form.show();
    asio::io_context io;
    auto peers = ConnectPeers(io, 1, kServerPort);
    peers[0].set_option(tcp::no_delay(true));
    WaitForLines(*form.mmo1, 1, 10s);
    qsizetype seen = 1;
    QObject::connect(form.mmo1, &TLogView::linesChanged, [&](qsizetype count) {
      const auto now = TClock::now();
      for (; seen < count; ++seen) {
        // Lines after the connect line come in threes; the third is the number.
        if ((seen - 1) % 3 == 2) {
          server.push_back(since(form.mmo1->Store().Line(seen).toInt(), now));
        }
      }
    });
    std::thread writer([&] { sendPaced(peers[0]); });
    WaitForLines(*form.mmo1, 1 + 3 * kLatencyMessages, 30s);
    writer.join();
  }

  std::vector<double> bare;
  {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto peers = ConnectPeers(io, 1, acceptor.local_endpoint().port());
    peers[0].set_option(tcp::no_delay(true));
    TIdIOHandler reader(std::make_unique<TIdSocketStream>(acceptor.accept()));
    std::thread writer([&] { sendPaced(peers[0]); });
    for (int i = 0; i < kLatencyMessages; ++i) {
      const int number = std::stoi(ReadCommandMessage(reader).Params);
      bare.push_back(since(number, TClock::now()));
    }
    writer.join();
  }
  PrintFigure("latency.server_p50", Percentile(server, 0.5), "ms",
              std::to_string(server.size()) + " messages");
  PrintFigure("latency.server_p99", Percentile(server, 0.99), "ms", "target <= 5");
  PrintFigure("latency.baseline_bare_reader_p50", Percentile(bare, 0.5), "ms", "network + decode");
  PrintFigure("latency.baseline_bare_reader_p99", Percentile(bare, 0.99), "ms");
}

struct TPeersRun {
  double loggedSeconds = 0;
  double residentPerConnection = 0;
  double closeSeconds = 0;
  bool everyLine = false;
  bool everyPeerSawClose = false;
};

TPeersRun ManyPeersOnce(int count) {
  const TBytes message = WriteCommandMessage({"命令1", "192.168.1.5", "112233"});
  auto form = std::make_unique<Server::TForm1>();
  form->show();
  QCoreApplication::processEvents();
  const std::size_t before = ResidentBytes();

  asio::io_context io;
  std::vector<tcp::socket> peers;
  peers.reserve(count);
  const tcp::endpoint server(asio::ip::address_v4::loopback(), kServerPort);
  const auto start = TClock::now();
  for (int i = 0; i < count; ++i) {
    tcp::socket& peer = peers.emplace_back(io);
    peer.async_connect(server, [&, &peer = peer](const asio::error_code& error) {
      if (!error) {
        asio::async_write(peer, asio::buffer(message), [](const asio::error_code&, std::size_t) {});
      }
    });
  }
  std::thread network([&] { io.run(); });
  const auto end = WaitForLines(*form->mmo1, 4 * qsizetype(count), 60s);
  network.join();
  TPeersRun run;
  run.loggedSeconds = Seconds(end.value_or(TClock::now()) - start);
  run.everyLine = LogLines(*form->mmo1) == 4 * qsizetype(count);
  run.residentPerConnection = double(ResidentBytes() - before) / count / 1024;

  const auto closing = TClock::now();
  form.reset();
  run.closeSeconds = Seconds(TClock::now() - closing);
  // A peer sees the close as the end of its stream or a reset; none may wait forever.
  std::this_thread::sleep_for(200ms);
  int sawClose = 0;
  for (auto& peer : peers) {
    std::uint8_t byte;
    asio::error_code error;
    peer.non_blocking(true, error);
    peer.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, error);
    sawClose += error == asio::error::eof || error == asio::error::connection_reset;
  }
  run.everyPeerSawClose = sawClose == count;
  return run;
}

void ManyPeers(int count) {
  std::printf("\n== 4. Many peers: %d connect at once, each sends one message and stays\n", count);
  std::vector<double> logged, resident, closing;
  bool everyLine = true, everyPeerSawClose = true;
  for (int i = 0; i < kRuns; ++i) {
    const TPeersRun run = ManyPeersOnce(count);
    logged.push_back(run.loggedSeconds);
    resident.push_back(run.residentPerConnection);
    closing.push_back(run.closeSeconds);
    everyLine = everyLine && run.everyLine;
    everyPeerSawClose = everyPeerSawClose && run.everyPeerSawClose;
  }
  const std::string prefix = "peers_" + std::to_string(count) + ".";
  const std::string runs = "median of " + std::to_string(kRuns) + "; ";
  PrintFigure(prefix + "all_lines_logged", Median(logged), "s", runs + "from the first connect");
  PrintFigure(prefix + "every_line_logged", everyLine ? 1 : 0, "bool",
              "1 = " + std::to_string(4 * count) + " lines, every run");
  PrintFigure(prefix + "resident_per_connection", Median(resident), "KiB",
              runs + "target <= 64; includes its 4 log lines");
  PrintFigure(prefix + "close_window", Median(closing), "s", runs + "target <= 2");
  PrintFigure(prefix + "every_peer_saw_close", everyPeerSawClose ? 1 : 0, "bool", "every run");
}

void LogMemory(QApplication& app) {
  constexpr int kPeers = 8, kMessages = 125000;
  std::printf("\n== 6. Log memory: %d messages logged\n", kPeers * kMessages);
  std::vector<TBytes> streams;
  for (int peer = 1; peer <= kPeers; ++peer) streams.push_back(NumberedMessages(peer, kMessages));
  const qsizetype lines = kPeers + 3 * qsizetype(kPeers) * kMessages;
  double serverPerLine = 0;
  {
    Server::TForm1 form;
    form.show();
    QCoreApplication::processEvents();
    const std::size_t before = ResidentBytes();
    asio::io_context io;
    auto peers = ConnectPeers(io, kPeers, kServerPort);
    std::vector<std::thread> writers;
    for (int i = 0; i < kPeers; ++i) {
      writers.emplace_back([&, i] { asio::write(peers[i], asio::buffer(streams[i])); });
    }
    WaitForLines(*form.mmo1, lines, 120s);
    for (auto& writer : writers) writer.join();
    serverPerLine = double(ResidentBytes() - before) / LogLines(*form.mmo1);
  }
  streams.clear();
  double barePerLine = 0;
  {
    const std::vector<QString> appends = FloodLinesInAppends(kPeers, kMessages);
    std::unique_ptr<QPlainTextEdit> memo(NewBareLog());
    app.processEvents();
    const std::size_t before = ResidentBytes();
    for (const QString& chunk : appends) {
      memo->appendPlainText(chunk);
      app.processEvents();
    }
    barePerLine = double(ResidentBytes() - before) / LogLines(*memo);
  }
  PrintFigure("log_memory.server_per_line", serverPerLine, "bytes",
              std::to_string(lines) + " lines");
  PrintFigure("log_memory.baseline_bare_widget_per_line", barePerLine, "bytes", "same lines");
  PrintFigure("log_memory.ratio_server_to_bare", serverPerLine / barePerLine, "x");
}

void RaiseFileLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  RaiseFileLimit();
  QApplication app(argc, argv);
  std::vector<std::string> chosen(argv + 1, argv + argc);
  const auto wanted = [&](const std::string& name) {
    return chosen.empty() || std::find(chosen.begin(), chosen.end(), name) != chosen.end();
  };
  if (wanted("flood")) Flood(app);
  if (wanted("latency")) Latency(app);
  if (wanted("peers")) {
    ManyPeers(1000);
    ManyPeers(5000);
  }
  if (wanted("memory")) LogMemory(app);
  return 0;
}
