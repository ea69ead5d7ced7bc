// 6. Log memory: what the log keeps, in memory and in its file, per line of the fixed
// command and per MiB of long fields, measured as growth so that what the server holds
// whatever the log's length (the hand-over, the text made for the screen, the connection
// threads' heaps) does not count.
#include <string>
#include <thread>
#include <vector>

#include <asio/write.hpp>

#include "bench/LogWatch.h"
#include "bench/Measure.h"
#include "bench/Peers.h"
#include "bench/Scenarios.h"
#include "common/ServerAddress.h"
#include "server/Unit1.h"

using namespace std::chrono_literals;

namespace {

struct TSample {
  double lines, anonymous, file;
};

TSample Sample(const TLogView& log) {
  return {double(LogLines(log)), double(AnonymousBytes()),
          double(log.Document().Store().FileBytes())};
}

void FixedCommand(QApplication& app) {
  constexpr qsizetype kFirst = 3'000'000, kSecond = 6'000'000;
  Server::TForm1 form;
  form.show();
  QCoreApplication::processEvents();
  // Peers flood the log up to `lines` and leave; once their lines are all shown, nothing
  // is on its way and the server holds only the log.
  const auto logUpTo = [&form](qsizetype lines) {
    {
      TFloodingPeers peers(8, kServerPort);
      peers.Start();
      WaitForLines(*form.mmo1, lines, 120s);
      peers.Stop();
      while (!peers.Finished()) RunEventLoopFor(10ms);
    }
    for (qsizetype shown = -1; shown != LogLines(*form.mmo1);) {
      shown = LogLines(*form.mmo1);
      RunEventLoopFor(200ms);
    }
    return Sample(*form.mmo1);
  };
  const TSample first = logUpTo(kFirst);
  // What was on its way (socket buffers, the hand-over) is shown after the first target.
  const TSample second = logUpTo(qsizetype(first.lines) + kSecond - kFirst);
  const double lines = second.lines - first.lines;
  // What the log kept before, for the same text: UTF-16 and a 4-byte end a line.
  const TLineStore& store = form.mmo1->Document().Store();
  const double utf16PerLine =
      (2.0 * double(store.Length() - store.LineCount() + 1) + 4.0 * double(store.LineCount())) /
      double(store.LineCount());
  const double barePerLine = BareWidget(app, FloodLinesInAppends(8, 125000)).residentPerLine;
  const std::string between = "growth from " + std::to_string(qsizetype(first.lines)) + " to " +
                              std::to_string(qsizetype(second.lines)) + " lines";
  PrintFigure("log_memory.kept_per_line",
              (second.anonymous - first.anonymous + second.file - first.file) / lines, "bytes",
              between + ", memory and file; target <= 12");
  PrintFigure("log_memory.memory_per_line", (second.anonymous - first.anonymous) / lines, "bytes",
              "anonymous memory, the same growth; target <= 1");
  PrintFigure("log_memory.file_per_line", (second.file - first.file) / lines, "bytes");
  PrintFigure("log_memory.baseline_utf16_per_line", utf16PerLine, "bytes",
              "the same lines as UTF-16 with a 4-byte end each, all in memory");
  PrintFigure("log_memory.baseline_bare_widget_per_line", barePerLine, "bytes",
              "1,000,008 lines in the plain text widget");
}

void LongFields(const std::string& name, const std::string& character) {
  constexpr int kPeers = 8, kMessages = 8;  // a round: 192 MiB
  const TBytes message = LongFieldsMessage(character);
  Server::TForm1 form;
  form.show();
  QCoreApplication::processEvents();
  asio::io_context io;
  auto peers = ConnectPeers(io, kPeers, kServerPort);
  const auto round = [&](qsizetype lines) {
    std::vector<std::thread> writers;
    for (auto& peer : peers) {
      writers.emplace_back([&] {
        for (int i = 0; i < kMessages; ++i) asio::write(peer, asio::buffer(message));
      });
    }
    WaitForLines(*form.mmo1, lines, 300s);
    for (auto& writer : writers) writer.join();
  };
  round(kPeers + 3 * kPeers * kMessages);
  const TSample first = Sample(*form.mmo1);
  round(kPeers + 6 * kPeers * kMessages);
  const TSample second = Sample(*form.mmo1);
  const double sentMiB = double(message.size()) * kPeers * kMessages / kMiB;
  const std::string prefix = "log_memory." + name + ".";
  PrintFigure(prefix + "kept_per_mib_sent",
              (second.anonymous - first.anonymous + second.file - first.file) / kMiB / sentMiB,
              "MiB", "growth over the second 192 MiB, memory and file; target <= 1.1");
  PrintFigure(prefix + "memory_per_mib_sent", (second.anonymous - first.anonymous) / kMiB / sentMiB,
              "MiB", "anonymous memory, the same growth");
  // What the log kept before: the text as shown, in UTF-16.
  const TLineStore& store = form.mmo1->Document().Store();
  PrintFigure(prefix + "baseline_utf16_per_mib_sent",
              2.0 * double(store.Length()) / kMiB / (2 * sentMiB), "MiB",
              "the same text as shown, as UTF-16, all in memory");
}

}  // namespace

void LogMemory(QApplication& app) {
  std::printf("\n== 6. Log memory: what the log keeps per line and per MiB sent\n");
  FixedCommand(app);
  LongFields("u0080", "\u0080");
  LongFields("ascii", "x");
}
